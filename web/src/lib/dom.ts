// The one DOM helper of the view files: an element with its properties and
// children (null, false and undefined children are left out, for children
// shown only when something holds), and a labelled input.
export type Child = Node | string | null | false | undefined;

export function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: Child[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  for (const child of children) if (child !== null && child !== false && child !== undefined) node.append(child);
  return node;
}

export function labelled(text: string, control: HTMLInputElement | HTMLSelectElement): HTMLLabelElement {
  return el("label", {}, text, control);
}
