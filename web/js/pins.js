// Page of the "pins" window; the room and the desk layer are filled by the pins feature.
const ui = document.getElementById('ui');
const layer = document.createElement('div');
layer.className = 'desk-layer';
ui.append(layer);
