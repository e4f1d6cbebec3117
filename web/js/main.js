// Main page of the bot windows ("main", "p2", "p3"). For now it boots far enough to show that
// the page reaches the native side; the stage and the feature modules come on top of this.
import { getVersion, inApp, invoke } from './shell/core.js';
import { getCurrentWebviewWindow } from './shell/webviewWindow.js';

const ui = document.getElementById('ui');
const win = getCurrentWebviewWindow();
document.body.dataset.window = win.label ?? '';

const status = document.createElement('div');
status.className = 'boot-status';
ui.append(status);

if (inApp) {
  try {
    const version = await getVersion();
    status.textContent = `Quorins ${version}`;
    document.documentElement.dataset.bridge = 'ok';
  } catch (e) {
    status.textContent = 'Quorins could not reach its native side.';
    document.documentElement.dataset.bridge = 'failed';
  }
}

// Last step of the boot: open the agent channel, so second processes (a second start, a link,
// the command-line tools) reach the running app. The agent module takes this over once it exists.
if (inApp && win.label === 'main') {
  invoke('agent_ready').catch(() => {});
}
