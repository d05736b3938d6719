// A two-column table of label and value rows, as the diagnostic panels show
// them. Values are set as text, never as markup.
export interface LabelledRow {
  label: string;
  value: string;
}

export function renderRows(table: HTMLElement, rows: readonly LabelledRow[]): void {
  table.replaceChildren(
    ...rows.map(({ label, value }) => {
      const row = document.createElement("tr");
      const th = document.createElement("th");
      th.textContent = label;
      const td = document.createElement("td");
      td.textContent = value;
      row.append(th, td);
      return row;
    }),
  );
}
