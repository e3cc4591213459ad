// Long work on the page's one thread goes on in a task of its own now and
// then, so that keys, clicks and frames come in between. A message, not a
// timer: a chain of nested timers waits 4 ms a link, and longer in a hidden
// window.

/** Settles in a task of its own. */
export function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}
