// The client's picture is reduced in the page: only a small square JPEG ever reaches the
// backend, never the file the lawyer picked.

/** The square cut from the middle of an image: its corner and its side. */
export function centreSquare(width: number, height: number): { x: number; y: number; side: number } {
  const side = Math.min(width, height);
  return { x: (width - side) / 2, y: (height - side) / 2, side };
}

function loadImage(url: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("image"));
    image.src = url;
  });
}

/**
 * A size × size JPEG (quality 0.85) of the centred square of the picked image, on white, as
 * standard base64 text without a "data:" prefix. Fails with the message "image" when the file
 * is not a decodable image or has no width or height.
 */
export async function makePhotoThumbnail(file: Blob, size = 256): Promise<string> {
  const url = URL.createObjectURL(file);
  try {
    let image: HTMLImageElement;
    try {
      image = await loadImage(url);
    } catch {
      throw new Error("image");
    }
    const { x, y, side } = centreSquare(image.naturalWidth, image.naturalHeight);
    if (!(side > 0)) throw new Error("image");
    const canvas = document.createElement("canvas");
    canvas.width = size;
    canvas.height = size;
    const context = canvas.getContext("2d");
    if (!context) throw new Error("image");
    context.fillStyle = "#fff";
    context.fillRect(0, 0, size, size);
    context.drawImage(image, x, y, side, side, 0, 0, size, size);
    const dataUrl = canvas.toDataURL("image/jpeg", 0.85);
    return dataUrl.slice(dataUrl.indexOf(",") + 1);
  } finally {
    URL.revokeObjectURL(url);
  }
}
