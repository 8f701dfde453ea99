'use strict';
// The phone's screen on a canvas: frames (PNG) come in on the WebSocket,
// pointer presses, moves and releases go out as touches, keys as typing.
(function () {
  const canvas = document.getElementById('screen');
  const ctx = canvas.getContext('2d');
  const statusLine = document.getElementById('status');
  // The token rides in the fragment, which the browser never sends.
  const token = new URLSearchParams(location.hash.slice(1)).get('token') || '';
  const front = { frames: 0, connected: false, state: null, lastFrameAt: 0 };
  window.qelFront = front;

  let points = { width: 320, height: 568 };
  let socket = null;
  let received = 0;
  let drawn = 0;

  function send(line) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(line + '\n');
  }
  front.send = send;

  function setStatus(text) { statusLine.textContent = text; }

  function connect() {
    if (!/^[0-9a-f]+$/.test(token)) {
      setStatus('Open the address with its #token=… part.');
      return;
    }
    socket = new WebSocket('ws://' + location.host + '/ws', ['qelphone.' + token]);
    socket.binaryType = 'blob';
    socket.onopen = () => { front.connected = true; setStatus('Connected'); };
    socket.onclose = () => { front.connected = false; setStatus('Disconnected'); };
    socket.onmessage = (e) => {
      if (typeof e.data === 'string') {
        if (e.data.startsWith('pong ')) return;
        showState(JSON.parse(e.data));
        return;
      }
      // Decodes can end out of order: an older frame never covers a newer.
      const seq = ++received;
      createImageBitmap(e.data).then((bitmap) => {
        if (seq < drawn) {
          bitmap.close();
          return;
        }
        drawn = seq;
        if (canvas.width !== bitmap.width) canvas.width = bitmap.width;
        if (canvas.height !== bitmap.height) canvas.height = bitmap.height;
        ctx.drawImage(bitmap, 0, 0);
        bitmap.close();
        front.frames += 1;
        front.lastFrameAt = performance.now();
      });
    };
  }

  function clear(list) { while (list.firstChild) list.removeChild(list.firstChild); }

  function showState(s) {
    front.state = s;
    points = { width: s.width, height: s.height };
    canvas.style.width = s.width + 'px';
    canvas.style.height = s.height + 'px';
    document.getElementById('badge').textContent = String(s.badge);
    document.getElementById('vibrations').textContent = String(s.vibrations);
    const states = ['active', 'inactive', 'background'];
    document.getElementById('deviceState').textContent =
      'State: ' + (states[s.appState] || s.appState) + ', orientation ' + s.orientation +
      (s.proximity ? ', near' : '') + (s.network ? '' : ', network down');
    const notes = document.getElementById('notifications');
    clear(notes);
    for (const n of s.notifications) {
      const li = document.createElement('li');
      li.textContent = n.body + (n.badge ? ' (badge ' + n.badge + ')' : '');
      notes.appendChild(li);
    }
    const urls = document.getElementById('urls');
    clear(urls);
    for (const u of s.urls) {
      const li = document.createElement('li');
      // Only plain web links become links; the program never opens them.
      if (/^https?:\/\/[^@\/?#]+([\/?#]|$)/i.test(u)) {
        const a = document.createElement('a');
        a.href = u;
        a.rel = 'noopener noreferrer';
        a.target = '_blank';
        a.textContent = u;
        li.appendChild(a);
      } else {
        li.textContent = u;
      }
      urls.appendChild(li);
    }
  }

  function toPoints(e) {
    const r = canvas.getBoundingClientRect();
    const style = getComputedStyle(canvas);
    const left = r.left + parseFloat(style.borderLeftWidth);
    const top = r.top + parseFloat(style.borderTopWidth);
    const x = (e.clientX - left) * points.width / canvas.clientWidth;
    const y = (e.clientY - top) * points.height / canvas.clientHeight;
    return x.toFixed(1) + ' ' + y.toFixed(1);
  }

  canvas.addEventListener('pointerdown', (e) => {
    canvas.focus();
    canvas.setPointerCapture(e.pointerId);
    send('down ' + e.pointerId + ' ' + toPoints(e));
    e.preventDefault();
  });
  canvas.addEventListener('pointermove', (e) => {
    if (canvas.hasPointerCapture(e.pointerId)) send('move ' + e.pointerId + ' ' + toPoints(e));
  });
  canvas.addEventListener('pointerup', (e) => { send('up ' + e.pointerId + ' ' + toPoints(e)); });
  canvas.addEventListener('pointercancel', () => { send('cancel'); });

  canvas.addEventListener('keydown', (e) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.key === 'Backspace' || e.key === 'Enter') {
      send('key ' + e.key);
    } else if (e.key.length === 1) {
      send('type ' + encodeURIComponent(e.key));
    } else {
      return;
    }
    e.preventDefault();
  });

  for (const b of document.querySelectorAll('[data-device]')) {
    b.addEventListener('click', () => send('device ' + b.dataset.device));
  }

  connect();
})();
