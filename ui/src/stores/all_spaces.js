// The id of the all-spaces pseudo-space, in a module of its own so that plain helpers can name it without
// loading the spaces store.
export const ALL_SPACES_ID = '__hyperspace__';
