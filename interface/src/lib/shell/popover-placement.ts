// Where an info panel goes beside its button, kept inside the window.
interface Box {
  top: number;
  bottom: number;
  left: number;
}
interface Size {
  width: number;
  height: number;
}

const POPOVER_GAP = 8;
const POPOVER_MARGIN = 8;

export function placePopover(button: Box, panel: Size, view: Size): { top: number; left: number; above: boolean } {
  const roomBelow = view.height - button.bottom - POPOVER_GAP - POPOVER_MARGIN;
  const roomAbove = button.top - POPOVER_GAP - POPOVER_MARGIN;
  const above = panel.height > roomBelow && roomAbove > roomBelow;
  const top = above ? button.top - POPOVER_GAP - panel.height : button.bottom + POPOVER_GAP;
  return {
    above,
    // Low bound last: a panel taller than the window sticks to the top margin.
    top: Math.max(POPOVER_MARGIN, Math.min(top, view.height - panel.height - POPOVER_MARGIN)),
    left: Math.max(POPOVER_MARGIN, Math.min(button.left, view.width - panel.width - POPOVER_MARGIN)),
  };
}
