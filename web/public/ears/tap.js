// The microphone tap: hands the page the first input channel in pieces of 512 samples.
class QuoTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.buf = new Float32Array(512);
    this.fill = 0;
  }

  process(inputs) {
    const ch = inputs[0] && inputs[0][0];
    if (!ch) return true;
    for (let i = 0; i < ch.length; i++) {
      this.buf[this.fill++] = ch[i];
      if (this.fill === 512) {
        // Transferred, not copied: a new buffer takes its place.
        this.port.postMessage(this.buf, [this.buf.buffer]);
        this.buf = new Float32Array(512);
        this.fill = 0;
      }
    }
    return true;
  }
}

registerProcessor('quo-tap', QuoTap);
