// An address as a QR code that a phone's camera opens, drawn on a canvas (the page may show no
// data: URL, and no markup is made from text).

import qrcode from "qrcode-generator";

// Four modules of light margin all round, as readers expect.
const quietZone = 4;

export function qrCanvas(text: string, moduleSize = 4): HTMLCanvasElement {
  const code = qrcode(0, "M");
  code.addData(text, "Byte");
  code.make();
  const count = code.getModuleCount();
  const side = (count + 2 * quietZone) * moduleSize;
  const canvas = document.createElement("canvas");
  canvas.width = side;
  canvas.height = side;
  const context = canvas.getContext("2d");
  if (!context) return canvas;
  context.fillStyle = "#ffffff";
  context.fillRect(0, 0, side, side);
  context.fillStyle = "#000000";
  for (let row = 0; row < count; row++) {
    for (let col = 0; col < count; col++) {
      if (code.isDark(row, col)) context.fillRect((col + quietZone) * moduleSize, (row + quietZone) * moduleSize, moduleSize, moduleSize);
    }
  }
  return canvas;
}
