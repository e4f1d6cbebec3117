// Filled in by its feature.
export function createRoomFront(ctx, room) { return null; }
