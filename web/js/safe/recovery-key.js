// The maker's recovery key for this deployment: the P-256 public key (raw, 65 bytes as standard
// base64, 88 characters) that team recovery boxes are sealed to, and its 12-character key id.
// It belongs to the deployment, not to the code: a build that has one replaces this file (or just
// the line below) with {pub: '…', kid: '…'}. Left null, no recovery box is made and "Ask the team"
// is never offered.
export const RECOVERY = null;
