// A café's price list as Excel saves it in France: semicolons, decimal
// commas, accents (the tests encode it as Windows-1252).
export const CAFE_CSV = [
  "Item Name;Catégorie;Price;VAT %;EAN;Station;Unité",
  "Café crème;Boissons chaudes;3,50;10;3760123450005;Bar;",
  "Croissant;Viennoiseries;1,20;5,5;3760123450012;;",
  "Éclair au café;Pâtisseries;3,90;5,5;;;",
  "Thé à la menthe;boissons chaudes;3,20;10;;Bar;",
  "Pain de mie;Boulangerie;2,80;5,5;;;",
  "Crème brûlée;Pâtisseries;5,00;10;;;",
].join("\r\n");
