// Filled in by its feature.
export function createRoomPictures(ctx, room) { return null; }
