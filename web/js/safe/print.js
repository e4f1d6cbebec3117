// The print sheet: one in-page sheet (".print-sheet") that only printing shows. The shell refuses
// windows a page makes, so "Print it" fills this sheet and asks for the print dialog instead; the
// style sheet hides everything else under @media print.
//
// printSheet(ctx, {title, heading, code, text}) fills the sheet, names the page after `title` for
// the print job, calls ctx.win.print() and empties the sheet again after printing (a spare key
// should not stay in the page). Reads ctx.doc, ctx.win and ctx.el.

const titles = new WeakMap(); // sheet -> the title before printing

/** Fills the sheet and opens the print dialog; answers the sheet element. */
export function printSheet(ctx, { title = '', heading = '', code = '', text = '' } = {}) {
  const doc = ctx.doc;
  let sheet = doc.querySelector('.print-sheet');
  if (!sheet) {
    sheet = ctx.el('section', 'print-sheet');
    sheet.setAttribute('aria-hidden', 'true');
    doc.body.append(sheet);
  }
  const part = (tag, cls, value) => {
    const e = ctx.el(tag, cls);
    e.textContent = String(value ?? '');
    return e;
  };
  sheet.replaceChildren(part('h1', '', heading), part('div', 'print-code', code), part('p', '', text));
  // The page's own title, kept across prints that overlap.
  if (!titles.has(sheet)) titles.set(sheet, doc.title);
  if (title) doc.title = String(title);
  const clear = () => {
    sheet.replaceChildren();
    if (titles.has(sheet)) doc.title = titles.get(sheet);
    titles.delete(sheet);
  };
  // Emptied once printing is over, whether print() waited for the dialog or not.
  ctx.win.addEventListener('afterprint', clear, { once: true });
  try {
    ctx.win.print();
  } catch {
    clear();
  }
  return sheet;
}
