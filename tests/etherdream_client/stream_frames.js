// Streams changing frames to the first DAC it discovers, through the client library
// (@laser-dac/core with @laser-dac/ether-dream), for the end-to-end test of
// glintraven_etherdream. Records every byte the library put on the wire and every byte
// it got back, so that the test compares with what was really sent (the library negates
// and converts coordinates itself). Prints the monotonic clock's time of its stop, in
// nanoseconds, so that a test can time what follows it.
//
//   node stream_frames.js RATE SECONDS SENT_FILE RECEIVED_FILE [FRAME_POINTS]
const fs = require('fs');
const net = require('net');

const [rate, seconds, sentFile, receivedFile, framePoints = '150'] = process.argv.slice(2);
const perFrame = Number(framePoints);
const sent = [];
const received = [];
let stopping = false;

// The connection to the DAC, not the standard streams (which are sockets too when piped).
const write = net.Socket.prototype.write;
net.Socket.prototype.write = function (chunk, ...rest) {
    if (this.remotePort === 7765) {
        sent.push(Buffer.from(chunk));
    }
    return write.call(this, chunk, ...rest);
};
const emit = net.Socket.prototype.emit;
net.Socket.prototype.emit = function (event, ...args) {
    if (event === 'data' && this.remotePort === 7765) {
        received.push(Buffer.from(args[0]));
    }
    return emit.call(this, event, ...args);
};
// The library's stream loop may still write once the connection is closed at the end.
process.on('uncaughtException', (error) => {
    if (!stopping) {
        console.error(error);
        process.exit(3);
    }
});

const { DAC } = require('@laser-dac/core');
const { EtherDream } = require('@laser-dac/ether-dream');

// Frame n: FRAME_POINTS points round a circle whose start turns with n, in colours and
// levels that change along it, every fifth point blanked.
let frame = 0;
function makeFrame() {
    frame += 1;
    const points = [];
    for (let i = 0; i < perFrame; i++) {
        const angle = (2 * Math.PI * (i + frame)) / perFrame;
        const lit = i % 5 !== 0;
        points.push({
            x: 0.5 + 0.4 * Math.cos(angle),
            y: 0.5 + 0.3 * Math.sin(angle),
            r: lit ? (i % 3) / 2 : 0,
            g: lit ? ((i + frame) % 7) / 6 : 0,
            b: lit ? 0.25 : 0,
        });
    }
    return points;
}
const scene = {
    get points() {
        return makeFrame();
    },
};

async function main() {
    const dac = new DAC();
    const device = new EtherDream();
    dac.use(device);
    // Found by its beacon (ETHER_ADDRESS, which would skip the search, is left unset).
    if (!(await dac.start())) {
        console.error('no DAC found, or it refused the connection');
        process.exit(2);
    }
    console.log('connected to ' + device.connection.ip + ':' + device.connection.port);
    dac.stream(scene, Number(rate));
    setTimeout(() => {
        stopping = true;
        console.log('stopping at ' + process.hrtime.bigint());
        dac.stop();
        setTimeout(() => {
            fs.writeFileSync(sentFile, Buffer.concat(sent));
            fs.writeFileSync(receivedFile, Buffer.concat(received));
            console.log('frames ' + frame);
            process.exit(0);
        }, 500);
    }, Number(seconds) * 1000);
}
main();
