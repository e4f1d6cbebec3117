// What the page shows the tests when the app runs with its test commands: the context and the
// bot's builders, so a test can look at (and drive) the same objects the page uses.
export function installTestHook(ctx) {
  const hook = { ctx, make: {} };
  ctx.win.__quorinsPage = hook;
  return hook;
}
