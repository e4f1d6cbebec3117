// The chat's questions about what the bot can do, apart from the page: "what can you do?" and the
// "can you ...?" questions the can-you table answers. Every test ignores letter case, matches whole
// words, takes "u" for "you", and a gap "within n characters" is at most n characters that are not
// ".", "?" or "!" (a question stops at its sentence's end).
//
// Exports:
//   isWhatCanYouDo(line)       whether the line asks what the bot can do
//   isCanYouQuestion(line)     whether the line is a can-you question (the files' own test)
//   CAN_YOU_ROWS               the can-you table: [{re, word, line}], tried in order
//   CAN_YOU_WORDS              the most words a can-you line may have to be answered from the table
//   canYouRow(line)            the first row that answers the line, or null (also null for a line
//                              that is no can-you question or has more than CAN_YOU_WORDS words)
import { isCanYou } from '../drops/files-rules.js';

export const CAN_YOU_WORDS = 14;

const YOU = '(?:you|u)';
const GAP = (n) => `[^.?!]{0,${n}}`;
const tidy = (line) => String(line ?? '').replace(/[’‘]/g, "'");
const wordCount = (line) => String(line ?? '').trim().split(/\s+/).filter(Boolean).length;

const WHAT_CAN_YOU_DO = [
  new RegExp(String.raw`\b(?:what|which)\b${GAP(20)}\b(?:can|could)\s+${YOU}\b${GAP(12)}\b(?:do|help)\b`, 'i'),
  new RegExp(String.raw`\bwhat\s+do\s+${YOU}\s+do\b`, 'i'),
  new RegExp(String.raw`\bwhat\s+are\s+${YOU}\s+(?:able|capable|good)\b`, 'i'),
  /\byour\s+(?:features|abilities|capabilities|skills)\b/i,
  new RegExp(String.raw`\bhow\s+can\s+${YOU}\s+help\b`, 'i'),
  /^\s*(?:help|commands)\s*[?.!]*\s*$/i,
];

/** Whether the line asks what the bot can do. */
export const isWhatCanYouDo = (line) => WHAT_CAN_YOU_DO.some((re) => re.test(tidy(line)));

/** Whether the line is a can-you question ("can you", "are you able", "how do I", "can't you"…). */
export const isCanYouQuestion = (line) => isCanYou(line);

// The order matters: the first row that matches answers ("my safe and my calendar" is the safe's).
export const CAN_YOU_ROWS = Object.freeze([
  {
    re: /\b(?:set|make|do|give|use|have)\b.*\b(?:reminders?|alarms?|timers?)\b|\bremind\s+me\s*[?.!]*\s*$/i,
    word: '',
    line: 'Yes! Just say something like "remind me at 3pm to stretch."',
  },
  { re: /\b(?:my|the|your)\s+safe\b/i, word: 'safe', line: 'Yes! Here is your safe.' },
  { re: /\b(?:calendar|schedule)\b/i, word: 'calendar', line: 'Yes! Here is your calendar.' },
  { re: /\bback\s+up\b|\bbackups?\b/i, word: 'backup', line: '' },
  { re: /\bstickers?\b/i, word: 'stickers', line: 'Yes! Here they are.' },
  { re: /\bselfies?\b/i, word: 'selfie', line: 'Yes! Get ready.' },
  {
    re: new RegExp(String.raw`\b(?:my|your)\s+memories\b|\bwhat\s+${YOU}\s+(?:remember|know\s+about\s+me)\b`, 'i'),
    word: 'memories',
    line: 'Yes! Here is what I remember.',
  },
  { re: /\bvisit\b/i, word: 'friends', line: 'Yes! Pick a friend who is online.' },
  { re: /\b(?:gifts?|presents?)\b/i, word: 'gift', line: 'Yes! Who is it for?' },
  { re: /\b(?:your|my)\s+room\b/i, word: 'room', line: 'Yes! Come on in.' },
  { re: /\b(?:change|switch|different|your)\b.*\bvoice\b/i, word: 'voice', line: 'Yes! Pick how I sound.' },
].map((row) => Object.freeze(row)));

/** The can-you table's answer to a line: its first matching row, or null. */
export function canYouRow(line) {
  const text = tidy(line);
  if (wordCount(text) > CAN_YOU_WORDS || !isCanYouQuestion(text)) return null;
  return CAN_YOU_ROWS.find((row) => row.re.test(text)) ?? null;
}
