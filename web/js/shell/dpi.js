// The shell's script interface: sizes and positions in logical (page) or physical pixels.

export class LogicalSize {
  constructor(width, height) { this.type = 'Logical'; this.width = width; this.height = height; }
  toPhysical(scale) { return new PhysicalSize(Math.round(this.width * scale), Math.round(this.height * scale)); }
  toLogical() { return this; }
}

export class PhysicalSize {
  constructor(width, height) { this.type = 'Physical'; this.width = width; this.height = height; }
  toLogical(scale) { return new LogicalSize(this.width / scale, this.height / scale); }
  toPhysical() { return this; }
}

export class LogicalPosition {
  constructor(x, y) { this.type = 'Logical'; this.x = x; this.y = y; }
  toPhysical(scale) { return new PhysicalPosition(Math.round(this.x * scale), Math.round(this.y * scale)); }
  toLogical() { return this; }
}

export class PhysicalPosition {
  constructor(x, y) { this.type = 'Physical'; this.x = x; this.y = y; }
  toLogical(scale) { return new LogicalPosition(this.x / scale, this.y / scale); }
  toPhysical() { return this; }
}
