import { describe, expect, it } from "vitest";
import { planQuery, planSql } from "./documents";
import { TABLES } from "./schema";
import type { Filter } from "./types";

describe("query building", () => {
  it.each<[string, Filter, "docs" | "count", string, unknown[]]>([
    ["key eq", { eq: "q1" }, "docs", `SELECT doc FROM "syncQueue" WHERE k = ? ORDER BY k ASC`, ["q1"]],
    [
      "index anyOf, descending",
      { index: "status", anyOf: ["a", "b"], order: "desc" },
      "docs",
      `SELECT doc FROM "syncQueue" WHERE x_status IN (?, ?) AND x_status IS NOT NULL ORDER BY x_status DESC, k DESC`,
      ["a", "b"],
    ],
    [
      "index range with limit",
      { index: "seq", range: { gte: 2, lte: 9 }, limit: 5 },
      "docs",
      `SELECT doc FROM "syncQueue" WHERE x_seq >= ? AND x_seq <= ? AND x_seq IS NOT NULL ORDER BY x_seq ASC, k ASC LIMIT 5`,
      [2, 9],
    ],
    ["open range on the key", { range: { lte: "m" } }, "docs", `SELECT doc FROM "syncQueue" WHERE k <= ? ORDER BY k ASC`, ["m"]],
    ["everything", { range: {} }, "docs", `SELECT doc FROM "syncQueue" ORDER BY k ASC`, []],
    [
      "count ignores the limit",
      { index: "shopId", eq: "s1", limit: 1 },
      "count",
      `SELECT COUNT(*) AS n FROM "syncQueue" WHERE x_shopId = ? AND x_shopId IS NOT NULL ORDER BY x_shopId ASC, k ASC`,
      ["s1"],
    ],
  ])("%s", (_name, filter, what, sql, params) => {
    expect(planSql(planQuery(TABLES.syncQueue, filter), what)).toEqual({ sql, params });
  });
});
