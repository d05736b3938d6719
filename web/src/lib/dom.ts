// The one DOM helper of the view files: an element with its properties and
// children, and a labelled input.
export function el<K extends keyof HTMLElementTagNameMap>(tag: K, props: Partial<HTMLElementTagNameMap[K]> = {}, ...children: (Node | string)[]): HTMLElementTagNameMap[K] {
  const node = Object.assign(document.createElement(tag), props);
  node.append(...children);
  return node;
}

export function labelled(text: string, control: HTMLInputElement | HTMLSelectElement): HTMLLabelElement {
  return el("label", {}, text, control);
}
