// Where tests leave what a person may want to look at (screenshots):
// VOKAR_ARTIFACTS_DIR (the CMake test entry sets <build>/test-artifacts),
// else build/test-artifacts of this checkout; one folder per suite.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

export function artifactPath(suite: string, name: string): string {
  const root = process.env.VOKAR_ARTIFACTS_DIR ?? fileURLToPath(new URL("../../build/test-artifacts", import.meta.url));
  const dir = join(root, suite);
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}
