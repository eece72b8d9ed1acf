// The live view's page: draws what each device plays, as the server streams it, on a
// dark canvas whose old light fades (afterglow), with the device's figures beside it.
//
// Feed (written by live_view/live_view_wire.cpp): a text message {"type":"hello", ...}
// names the devices; then binary frames, each eight little-endian doubles (device, frame,
// point count, rate, ring buffer fill, its size, underruns, samples played) and the points
// as little-endian 16-bit fractions (x, y, brightness; y up; brightness 0 for a blanked
// sample). The page answers "r FRAME" for each frame received and "d FRAME" once it has
// drawn it.
'use strict';

(function () {
    const size = 480;
    const margin = 8;
    const maxPendingPoints = 200000; // what a hidden page keeps until it draws again

    // What tests and curious users can read from the console.
    const live = {
        afterglowMs: 60,
        showBlanked: false,
        connected: false,
        framesReceived: 0,
        panels: [],
    };
    window.glintravenLive = live;

    const panelsElement = document.getElementById('panels');
    const statusElement = document.getElementById('status');
    const afterglowElement = document.getElementById('afterglow');
    const blankedToggle = document.getElementById('show-blanked');
    blankedToggle.addEventListener('change', () => {
        live.showBlanked = blankedToggle.checked;
    });

    let socket = null;

    function makePanel(serial, index) {
        const element = document.createElement('section');
        element.className = 'panel';
        element.dataset.device = String(index);
        const title = document.createElement('h2');
        title.textContent = serial;
        const canvas = document.createElement('canvas');
        const ratio = window.devicePixelRatio || 1;
        canvas.width = Math.round(size * ratio);
        canvas.height = Math.round(size * ratio);
        const context = canvas.getContext('2d');
        context.scale(ratio, ratio);
        context.fillStyle = '#000';
        context.fillRect(0, 0, size, size);
        const figures = document.createElement('dl');
        figures.className = 'figures';
        const values = {};
        for (const [key, label] of [
            ['rate', 'rate (points/s)'],
            ['fill', 'ring buffer fill'],
            ['underruns', 'underruns'],
            ['played', 'samples played'],
        ]) {
            const term = document.createElement('dt');
            term.textContent = label;
            const value = document.createElement('dd');
            value.dataset.figure = key;
            value.textContent = '-';
            figures.append(term, value);
            values[key] = value;
        }
        element.append(title, canvas, figures);
        panelsElement.append(element);
        return {
            serial,
            context,
            values,
            pending: [],
            pendingPoints: 0,
            last: null, // the last point drawn: the next move starts there
            lastFrame: null, // the number of the last frame received for this panel
            gapPending: false, // a gap came in a frame without points
            litPointsDrawn: 0,
            blankedMovesDrawn: 0,
            figures: null,
        };
    }

    function hello(message) {
        live.afterglowMs = message.afterglow_ms;
        afterglowElement.textContent = `afterglow ${Math.round(message.afterglow_ms)} ms`;
        panelsElement.replaceChildren();
        live.panels = message.devices.map(makePanel);
    }

    // A frame's bytes (live_view/live_view_wire.h): eight little-endian doubles, then
    // three little-endian 16-bit fractions per point.
    function decodeFrame(data) {
        const view = new DataView(data);
        const header = [];
        for (let i = 0; i < 8; i++) {
            header.push(view.getFloat64(8 * i, true));
        }
        const count = header[2];
        let points;
        if (littleEndian) {
            points = new Uint16Array(data, 64, count * 3);
        } else {
            points = new Uint16Array(count * 3);
            for (let i = 0; i < count * 3; i++) {
                points[i] = view.getUint16(64 + 2 * i, true);
            }
        }
        return {
            device: header[0],
            frame: header[1],
            figures: {
                rate: header[3],
                fill: header[4],
                capacity: header[5],
                underruns: header[6],
                played: header[7],
            },
            points,
        };
    }
    const littleEndian = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;
    live.decode = decodeFrame;

    function received(data) {
        const decoded = decodeFrame(data);
        const frame = decoded.frame;
        if (socket && socket.readyState === WebSocket.OPEN) {
            socket.send('r ' + frame);
        }
        live.framesReceived++;
        const panel = live.panels[decoded.device];
        if (!panel) {
            return;
        }
        panel.figures = decoded.figures;
        panel.newestFrame = frame;
        // A frame the server dropped for this page leaves a gap in the beam's path: what
        // comes after it starts afresh instead of being joined to what came before.
        const gap = panel.lastFrame !== null && frame !== panel.lastFrame + 1;
        panel.lastFrame = frame;
        const count = decoded.points.length / 3;
        if (count > 0) {
            panel.pending.push({ points: decoded.points, gap });
            panel.pendingPoints += count;
            while (panel.pendingPoints > maxPendingPoints && panel.pending.length > 1) {
                panel.pendingPoints -= panel.pending.shift().points.length / 3;
                panel.pending[0].gap = true;
            }
        } else if (gap) {
            panel.gapPending = true;
        }
    }

    function receivedText(text) {
        const message = JSON.parse(text);
        if (message.type === 'hello') {
            hello(message);
        }
    }

    // Messages handed in as if they came from the server, for tests and the console.
    live.receive = received;
    live.receiveText = receivedText;

    function connect() {
        socket = new WebSocket(`ws://${location.host}/feed`);
        socket.binaryType = 'arraybuffer';
        socket.onopen = () => {
            live.connected = true;
            statusElement.textContent = 'live';
            statusElement.classList.add('live');
        };
        socket.onmessage = (event) => {
            if (typeof event.data === 'string') {
                receivedText(event.data);
            } else {
                received(event.data);
            }
        };
        socket.onclose = () => {
            live.connected = false;
            statusElement.textContent = 'disconnected';
            statusElement.classList.remove('live');
            setTimeout(connect, 1000);
        };
    }

    const levels = 16;
    const px = (value) => margin + (value / 65535) * (size - 2 * margin);
    const py = (value) => size - margin - (value / 65535) * (size - 2 * margin);

    function drawPanel(panel, fade) {
        const context = panel.context;
        context.globalCompositeOperation = 'source-over';
        context.fillStyle = `rgba(0, 0, 0, ${fade})`;
        context.fillRect(0, 0, size, size);
        if (panel.pending.length === 0) {
            return false;
        }
        // One path per brightness level, and one for the blanked moves.
        const lit = Array.from({ length: levels }, () => new Path2D());
        const used = new Array(levels).fill(false);
        const blanked = new Path2D();
        let last = panel.last;
        for (const { points, gap } of panel.pending) {
            if (gap || panel.gapPending) {
                last = null;
                panel.gapPending = false;
            }
            for (let i = 0; i < points.length; i += 3) {
                const x = px(points[i]);
                const y = py(points[i + 1]);
                const brightness = points[i + 2];
                if (last !== null) {
                    if (brightness > 0) {
                        const level = Math.min(levels - 1, Math.floor((brightness / 65536) * levels));
                        lit[level].moveTo(last[0], last[1]);
                        lit[level].lineTo(x, y);
                        used[level] = true;
                        panel.litPointsDrawn++;
                    } else if (live.showBlanked) {
                        blanked.moveTo(last[0], last[1]);
                        blanked.lineTo(x, y);
                        panel.blankedMovesDrawn++;
                    }
                }
                last = [x, y];
            }
        }
        panel.last = last;
        panel.pending = [];
        panel.pendingPoints = 0;
        // Drawn over what glows still: a line traced again keeps its colour, blanked
        // moves stay faint beneath the light.
        context.lineCap = 'round';
        context.lineWidth = 1.6;
        if (live.showBlanked) {
            context.strokeStyle = 'rgba(140, 150, 165, 0.15)';
            context.stroke(blanked);
        }
        for (let level = 0; level < levels; level++) {
            if (used[level]) {
                const alpha = (level + 1) / levels;
                context.strokeStyle = `rgba(70, 255, 100, ${alpha})`;
                context.stroke(lit[level]);
            }
        }
        return true;
    }

    function showFigures(panel) {
        const figures = panel.figures;
        if (!figures) {
            return;
        }
        panel.values.rate.textContent = figures.rate.toLocaleString('en');
        panel.values.fill.textContent = `${figures.fill} / ${figures.capacity}`;
        panel.values.underruns.textContent = figures.underruns.toLocaleString('en');
        panel.values.played.textContent = figures.played.toLocaleString('en');
    }

    let lastTime = null;
    function animate(time) {
        const elapsed = lastTime === null ? 16 : Math.min(1000, time - lastTime);
        lastTime = time;
        const fade = 1 - Math.exp(-elapsed / Math.max(1, live.afterglowMs));
        let drawnFrame = -1;
        for (const panel of live.panels) {
            if (drawPanel(panel, fade)) {
                drawnFrame = Math.max(drawnFrame, panel.newestFrame);
            }
            showFigures(panel);
        }
        if (drawnFrame >= 0 && socket && socket.readyState === WebSocket.OPEN) {
            socket.send('d ' + drawnFrame);
        }
        requestAnimationFrame(animate);
    }

    connect();
    requestAnimationFrame(animate);
})();
