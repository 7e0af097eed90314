// The test extension's side of a session with corvane-host: one native port,
// over which it sends "ping", then "open" with a text document, then
// "anonymize" with every finding accepted, and gathers what comes back. The
// browser test calls corvaneSession from the service worker, and
// corvaneOpen for a single "open" of any file.

function toBase64(text) {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

function fromBase64(data) {
  const binary = atob(data);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// The port as a queue: next() gives the following message, or fails once the
// host has gone away.
function connectHost(name) {
  const port = chrome.runtime.connectNative(name);
  const queue = [];
  let waiter = null;
  let ended = null;
  port.onMessage.addListener((message) => {
    if (waiter) {
      const w = waiter;
      waiter = null;
      w.resolve(message);
    } else {
      queue.push(message);
    }
  });
  port.onDisconnect.addListener(() => {
    ended = (chrome.runtime.lastError && chrome.runtime.lastError.message) || 'port disconnected';
    if (waiter) {
      const w = waiter;
      waiter = null;
      w.reject(new Error(ended));
    }
  });
  return {
    send: (message) => port.postMessage(message),
    next: () => {
      if (queue.length) return Promise.resolve(queue.shift());
      if (ended) return Promise.reject(new Error(ended));
      return new Promise((resolve, reject) => { waiter = { resolve, reject }; });
    },
    close: () => port.disconnect(),
  };
}

self.corvaneSession = async (text) => {
  const host = connectHost('it.corvane.host');
  const data = toBase64(text);
  host.send({ op: 'ping', id: 'p' });
  const pong = await host.next();
  host.send({ op: 'open', id: 1, ext: 'txt', data });
  const opened = await host.next();
  if (!opened.ok) {
    host.close();
    return { pong, opened };
  }
  host.send({
    op: 'anonymize', id: 'a', ext: 'txt', data,
    request: { findings: opened.analysis.findings },
  });
  const parts = [];
  let final = null;
  while (!final) {
    const message = await host.next();
    if ('part' in message) parts.push(message); else final = message;
  }
  host.close();
  // Each part decodes on its own; the bytes join in "part" order.
  const chunks = [...parts].sort((a, b) => a.part - b.part).map((p) => fromBase64(p.data));
  const output = new Uint8Array(chunks.reduce((n, c) => n + c.length, 0));
  let at = 0;
  for (const c of chunks) {
    output.set(c, at);
    at += c.length;
  }
  return {
    pong,
    opened,
    parts: parts.map((p) => ({ id: p.id, part: p.part, bytes: fromBase64(p.data).length })),
    final,
    output: new TextDecoder('utf-8', { fatal: true }).decode(output),
  };
};

// One "open" of a file given in Base64 under an extension; the reply as it came.
self.corvaneOpen = async (ext, data) => {
  const host = connectHost('it.corvane.host');
  host.send({ op: 'open', id: 'f', ext, data });
  const reply = await host.next();
  host.close();
  return reply;
};
