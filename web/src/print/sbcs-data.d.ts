// iconv-lite's single-byte code page tables (a data module without types).
declare module "iconv-lite/encodings/sbcs-data-generated.js" {
  const tables: Record<string, string | { type: string; chars: string }>;
  export default tables;
}
