// A path the app doesn't know sends the merchant back into the app.
export function errorDestination(status: number): string | null {
  return status === 404 ? '/app' : null;
}
