// The named actions the review screen and its note card call.
import type { DeviceKey, NoteFile, NoteKind, Severity } from './notes';

export interface ReviewAct {
  device(key: DeviceKey): void;
  origin(address: string): void;
  open(address: string): void;
  front(): void;
  stop(): void;
  publish(address: string): void;
  online(): void;
  lookAll(): void;
  send(files: NoteFile[]): void;
  exportReport(): void;
  claudeSetup(): void;
  show(file: NoteFile): void;
  verify(file: NoteFile): void;
  close(file: NoteFile, verified: boolean): void;
  reopen(file: NoteFile, text: string): Promise<boolean>;
  reply(file: NoteFile, text: string): Promise<boolean>;
  edit(file: NoteFile, fields: { note: string; type: NoteKind; severity: Severity }): Promise<boolean>;
  trash(file: NoteFile): void;
  report(file: NoteFile): void;
  reveal(file: NoteFile, name: string): void;
  dev(file: NoteFile): void;
}
