// Filled in by its feature.
export function createRoomCamera(ctx, room) { return null; }
