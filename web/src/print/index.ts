// Receipt encoding and print routing: the public face of this module.
export { paperSize, thermalPaper, THERMAL_PAPERS, SHEET_PAPERS, DEFAULT_PAPER } from "./paper";
export type { Paper, PaperCode, ThermalPaper, SheetPaper } from "./paper";
export { encodeText, prepareLines } from "./text";
export type { TextJobOptions } from "./text";
export { ReceiptWriter, wordWrap, pairLine } from "./receipt-writer";
export type { ReceiptWriterOptions, LineOptions, TextSize } from "./receipt-writer";
export { formatAmount, formatQuantity } from "../lib/amounts";
export { rasterToEscPos, rasterBands, toMonochrome, trimBlankRows, HTML_THRESHOLD, TEXT_THRESHOLD } from "./raster";
export type { MonoImage, RgbaImage, RasterJobOptions } from "./raster";
export { canvasPainter, needsRaster, isRightToLeft } from "./line-painter";
export type { LinePainter, LineStyle } from "./line-painter";
export { CHARACTER_SETS, characterSet, loadCodePage } from "./code-page";
export type { CharacterSet, CodePage } from "./code-page";
export { printJob, failureText, layoutPaper, PRINT_JOB_EVENT } from "./print-service";
export type { PrintJob, PrintDeps, PrintJobEvent, PrintNotice, PrintDocument, PrintOutcome, PrintMode } from "./print-service";
export { printerTarget, printerLabel, sendTimeLimitMs, copyCount } from "./routes";
export type { PrinterConfig, Route, DesktopRoute } from "./routes";
export { findPaperSizeJob } from "./find-paper-size";
