// The prebuilt browser bundle of ExcelJS carries no type declarations of its own.
declare module 'exceljs/dist/exceljs.min.js' {
  import type ExcelJS from 'exceljs';
  const library: typeof ExcelJS;
  export default library;
}
