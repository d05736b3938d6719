// Saving a text the till made (an export, a report) where the person
// chooses: through the host's save dialog in the desktop app, as a download
// in a browser. The caller says what happened in its own words.
import { hasHost, invoke } from "../host/bridge";
import { failureSentence } from "../host/failure";

export type FileKind = "csv" | "json" | "txt";

// Where the text went: the path chosen, "downloaded", or null when the
// dialog was closed without a choice. A failure to write rejects.
export type SavedTo = { path: string } | "downloaded" | null;

export type SaveText = (title: string, defaultName: string, text: string, kind: FileKind) => Promise<SavedTo>;

export const saveText: SaveText = async (title, defaultName, text, kind) => {
  if (hasHost()) {
    const path = await invoke("dialog_save", { title, defaultName, filters: [{ name: kind.toUpperCase(), extensions: [kind] }] });
    if (!path) return null;
    await invoke("fs_write_text", { path, text });
    return { path };
  }
  const a = document.createElement("a");
  a.href = URL.createObjectURL(new Blob([text], { type: kind === "json" ? "application/json" : "text/plain" }));
  a.download = defaultName;
  a.click();
  return "downloaded";
};

// Saves a text and says where it went, in the till's words.
export async function saveSaying(title: string, defaultName: string, text: string, kind: FileKind): Promise<string> {
  try {
    const saved = await saveText(title, defaultName, text, kind);
    if (saved === null) return "Nothing was saved.";
    return saved === "downloaded" ? `${defaultName} was downloaded.` : `Saved to ${saved.path}.`;
  } catch (error) {
    return `It could not be saved: ${failureSentence(error)}`;
  }
}
