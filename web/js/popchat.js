// Page of the pop-out chat windows; the chat columns are built here by the chat feature.
const ui = document.getElementById('ui');
const cols = document.createElement('div');
cols.className = 'pop-cols';
ui.append(cols);
