// The tray plug-in: one icon per id, whose clicks come back as events.
import { Channel, invoke } from './bridge';
import { Image } from './image';

interface TrayClick {
  type: 'Click';
  id: string;
  position: { x: number; y: number };
  button: 'Left' | 'Right' | 'Middle';
  buttonState: 'Up' | 'Down';
}

interface TrayIconOptions {
  id: string;
  /** An image, or the path of one of the app's assets ("/tray/color.png"). */
  icon?: Image | string;
  tooltip?: string;
  title?: string;
  /** Drawn as a template image on macOS; nothing here. */
  iconAsTemplate?: boolean;
  action?: (event: TrayClick) => void;
}

export class TrayIcon {
  private constructor(
    readonly rid: number,
    readonly id: string,
  ) {}

  /** Fails when no system tray is on the session bus. */
  static async new(options: TrayIconOptions): Promise<TrayIcon> {
    const icon = typeof options.icon === 'string' ? await Image.fromAsset(options.icon) : options.icon;
    const handler = new Channel<TrayClick>((event) => options.action?.(event));
    const [rid, id] = await invoke<[number, string]>('plugin:tray|new', {
      options: { id: options.id, icon: icon?.rid ?? null, tooltip: options.tooltip, title: options.title },
      handler,
    });
    return new TrayIcon(rid, id);
  }

  static async getById(id: string): Promise<TrayIcon | null> {
    const rid = await invoke<number | null>('plugin:tray|get_by_id', { id });
    return rid === null ? null : new TrayIcon(rid, id);
  }

  static removeById(id: string): Promise<boolean> {
    return invoke<boolean>('plugin:tray|remove_by_id', { id });
  }

  setIcon(icon: Image | null): Promise<null> {
    return invoke('plugin:tray|set_icon', { rid: this.rid, icon: icon?.rid ?? null });
  }
  setTooltip(tooltip: string): Promise<null> {
    return invoke('plugin:tray|set_tooltip', { rid: this.rid, tooltip });
  }
  setTitle(title: string): Promise<null> {
    return invoke('plugin:tray|set_title', { rid: this.rid, title });
  }
  setVisible(visible: boolean): Promise<null> {
    return invoke('plugin:tray|set_visible', { rid: this.rid, visible });
  }
  close(): Promise<null> {
    return invoke('plugin:resources|close', { rid: this.rid });
  }
}
