// Filled in by its feature.
export function createRoomPhotos(ctx, room) { return null; }
