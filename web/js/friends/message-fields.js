// The fields of a friend's message, checked: what comes in sealed is still outside text, and
// an attachment that breaks a rule is dropped (its message keeps the text). Pure.
import { cutChars, plain } from '../page/helpers.js';
import { MAX_DROP } from '../drops/sink.js';

export const REPLY_CHARS = 140;
/** A message id: own ones are 16 letters and digits; a friend's may be 8 to 40 of these. */
export const CID = /^[A-Za-z0-9_-]{8,40}$/;
const DROP_ID = /^[0-9a-f]{24}$/;
const FILE_KEY = /^[A-Za-z0-9_-]{43}$/;
const MEDIA_TYPE = /^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*\/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]*$/;
const THUMB = /^data:image\/jpeg;base64,(?=[A-Za-z0-9+/=]{20,3000}$)[A-Za-z0-9+/]+={0,2}$/;
// Characters no file name should carry: path separators, wildcards, quotes, and control characters.
const NAME_BAD = /[\\/:*?"<>|\u0000-\u001f\u007f-\u009f]/g;
const NAME_CHARS = 120;

const isRecord = (v) => !!v && typeof v === 'object' && !Array.isArray(v);

/** A file name as it may be kept and shown. */
export function cleanName(name, kind) {
  const n = cutChars(plain(typeof name === 'string' ? name : '').replace(NAME_BAD, ''), NAME_CHARS).trim();
  return n || (kind === 'photo' ? 'Photo.jpg' : 'File');
}

/** A friend's attachment with every field checked, or null (the message keeps its text). */
export function cleanAtt(a) {
  if (!isRecord(a)) return null;
  if (typeof a.id !== 'string' || !DROP_ID.test(a.id) || typeof a.k !== 'string' || !FILE_KEY.test(a.k)) return null;
  if (a.kind !== 'photo' && a.kind !== 'file') return null;
  if (!Number.isInteger(a.size) || a.size < 1 || a.size > MAX_DROP) return null;
  if (a.type !== undefined && a.type !== '' && (typeof a.type !== 'string' || a.type.length > 80 || !MEDIA_TYPE.test(a.type))) return null;
  if (a.name !== undefined && typeof a.name !== 'string') return null;
  const out = { id: a.id, k: a.k, kind: a.kind, size: a.size, name: cleanName(a.name, a.kind), type: a.type || 'application/octet-stream' };
  if (a.kind === 'photo') {
    if (a.thumb !== undefined && a.thumb !== '') {
      if (typeof a.thumb !== 'string' || !THUMB.test(a.thumb)) return null;
      out.thumb = a.thumb;
    }
    if (typeof a.w === 'number' && typeof a.h === 'number' && a.w > 0 && a.h > 0 && Number.isFinite(a.w) && Number.isFinite(a.h)) {
      out.w = Math.round(a.w);
      out.h = Math.round(a.h);
    }
    if (a.sticker === true && out.type === 'image/png') out.sticker = true;
  }
  return out;
}

/** A reply reference as a message carries it ({cid, t, a, w}), read from this side: self when
 * the quoted message was written here. Null when it breaks a rule. */
export function cleanRe(re, ownCopy) {
  if (!isRecord(re) || typeof re.cid !== 'string' || !CID.test(re.cid) || typeof re.t !== 'string') return null;
  if (re.w !== 'me' && re.w !== 'you') return null;
  if (re.a !== undefined && re.a !== 'photo' && re.a !== 'file') return null;
  const out = { cid: re.cid, text: cutChars(plain(re.t), REPLY_CHARS), self: ownCopy ? re.w === 'me' : re.w === 'you' };
  if (re.a) out.kind = re.a;
  return out;
}

/** The attachment of an own message, from the file the chat hands over ({blob, kind, name,
 * type, w, h, thumb, sticker}). */
export function ownAtt(file, blob) {
  const kind = file.kind === 'photo' ? 'photo' : 'file';
  const type = typeof file.type === 'string' && file.type.length <= 80 && MEDIA_TYPE.test(file.type) ? file.type : 'application/octet-stream';
  const att = { kind, name: cleanName(file.name, kind), type, size: blob.size };
  if (kind === 'photo') {
    if (file.w > 0 && file.h > 0 && Number.isFinite(file.w) && Number.isFinite(file.h)) { att.w = Math.round(file.w); att.h = Math.round(file.h); }
    if (typeof file.thumb === 'string' && THUMB.test(file.thumb)) att.thumb = file.thumb;
    if (file.sticker === true && type === 'image/png') att.sticker = true;
  }
  return att;
}
