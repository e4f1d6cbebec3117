// Filled in by its feature.
export function createRoomAlbums(ctx, room) { return null; }
