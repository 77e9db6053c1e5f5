// The least a page can do with a streamed piece: append it to one text node. With
// "?batched" the pieces of one task are appended together, as a rendering library batches.
(function () {
  const listeners = [];
  window.__fake = {
    emitHost(event, payload) {
      for (const l of listeners) if (l.event === event) l.handler(payload);
    },
  };
  const node = document.createTextNode("");
  document.getElementById("answer").appendChild(node);
  const batched = location.search.includes("batched");
  let pending = "";
  let whole = "";
  const append = (text) => {
    if (!batched) {
      whole += text;
      node.data = whole;
      return;
    }
    if (pending === "") queueMicrotask(() => {
      node.appendData(pending);
      pending = "";
    });
    pending += text;
  };
  listeners.push({ event: "ai-chunk", handler: (p) => append(p.content) });
  window.__setSizeCalls = 0;
})();
