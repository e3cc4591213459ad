// The image plug-in, as far as the tray needs it: an image made from encoded
// bytes (PNG) and held by the core under an id.
import { invoke } from './bridge';

export class Image {
  constructor(readonly rid: number) {}

  static async fromBytes(bytes: Uint8Array): Promise<Image> {
    return new Image(await invoke<number>('plugin:image|from_bytes', { bytes: Array.from(bytes) }));
  }

  /** An image of the app's own assets, such as "/tray/color.png". */
  static async fromAsset(path: string): Promise<Image> {
    const response = await fetch(path);
    if (!response.ok) throw new Error(`The image ${path} could not be loaded (${response.status}).`);
    return Image.fromBytes(new Uint8Array(await response.arrayBuffer()));
  }

  size(): Promise<{ width: number; height: number }> {
    return invoke('plugin:image|size', { rid: this.rid });
  }

  close(): Promise<null> {
    return invoke('plugin:resources|close', { rid: this.rid });
  }
}
