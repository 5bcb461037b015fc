// Level events as the product's native side hands them to its pages (minimal-webview --levels):
// window.takeLevel(message), message a JSON text {event, payload: {elapsedMs, mic, system},
// listeners}. The first one stops the page's own level (the interval `own`); each then calls
// take(the larger of the two sample values, elapsedMs) for the page's listener.
function takeLevels(own, take) {
  window.takeLevel = (text) => {
    clearInterval(own);
    const message = JSON.parse(text);
    for (const listener of message.listeners) {
      if (listener.handler !== 1) continue;
      const { elapsedMs, mic, system } = message.payload;
      take(Math.max(mic ?? 0, system ?? 0), elapsedMs);
    }
  };
}
