// The backups view's state for one stored snapshot: the comparison with the
// CMS now, the restore of chosen items and what each row and notice says.
import { problemFromError, SOMETHING_WRONG } from '$lib/services/errors';
import {
  compareWithSite,
  RESTORE_FAILED,
  restoreFromBackup,
  type BackupChange,
  type CmsAccess,
  type CmsSnapshot,
  type Comparison,
  type RestoreResult,
} from '../backups';
import { countLabel } from '../labels';

export type ChangeGroup = 'removed' | 'changed';

interface RowState {
  state: 'working' | 'ok' | 'bad';
  text: string;
}

export const changeKey = (change: Pick<BackupChange, 'kind' | 'id'>) => `${change.kind}/${change.id}`;

export const NOT_RECORDED_TEXT = "Restored, but the restore couldn't be written in the history.";

/** The text a restored or failed row keeps. */
export function resultText(result: RestoreResult): string {
  if (!result.ok) return result.message || RESTORE_FAILED;
  return result.lost.length > 0 ? `Restored · without its link in ${result.lost.join(', ')}` : 'Restored';
}

export function keptText(chosen: number): string {
  return `The CMS as it was before is kept: History, "Restore · ${countLabel(chosen, 'item')}", its Backup tab. Restoring from there undoes this.`;
}

/** How a failed read of the CMS reads under "Couldn't read the CMS". */
export function notComparedText(error: unknown): string {
  const problem = problemFromError(error);
  return problem.title === SOMETHING_WRONG ? problem.message : `${problem.title}: ${problem.message}`;
}

export class BackupsModel {
  comparison = $state.raw<Comparison | null>(null);
  comparing = $state(false);
  compareError = $state('');
  states = $state<Record<string, RowState>>({});
  /** The group whose "Restore all" waits for its confirmation. */
  confirming = $state<ChangeGroup | null>(null);
  restoring = $state(false);
  kept = $state('');

  readonly backup: CmsSnapshot;
  readonly #cms: () => CmsAccess | null;
  readonly #onrestored: () => void;
  // The new ids of items made again, for references between them; one map per comparison.
  #restored = new Map<string, string>();

  constructor(backup: CmsSnapshot, cms: () => CmsAccess | null, onrestored: () => void = () => {}) {
    this.backup = backup;
    this.#cms = cms;
    this.#onrestored = onrestored;
  }

  get canCompare(): boolean {
    return this.#cms() !== null && !this.comparing && !this.restoring;
  }

  /** The group's items not restored yet: what its "Restore all" restores. */
  pending(group: ChangeGroup): BackupChange[] {
    return (this.comparison?.[group] ?? []).filter((c) => this.states[changeKey(c)]?.state !== 'ok');
  }

  async compare(): Promise<void> {
    const cms = this.#cms();
    if (!cms || !this.canCompare) return;
    this.comparing = true;
    this.compareError = '';
    try {
      const now = await cms.now();
      this.comparison = compareWithSite(this.backup, now.trees, now.schemas);
      this.states = {};
      this.#restored = new Map();
      this.confirming = null;
    } catch (error) {
      console.error('Could not read the CMS to compare', error);
      this.compareError = notComparedText(error);
    } finally {
      this.comparing = false;
    }
  }

  async restore(changes: readonly BackupChange[]): Promise<void> {
    const cms = this.#cms();
    const comparison = this.comparison;
    if (!cms || !comparison || this.restoring || changes.length === 0) return;
    this.restoring = true;
    this.confirming = null;
    const mark = (list: readonly BackupChange[], state: RowState) => {
      for (const change of list) this.states[changeKey(change)] = state;
    };
    try {
      const outcome = await restoreFromBackup(this.backup, changes, cms, this.#restored, comparison, (stage, list) =>
        mark(list, { state: 'working', text: stage === 'keeping' ? 'Keeping the CMS as it is now…' : 'Restoring…' }),
      );
      for (const result of outcome.results) {
        mark([result.change], { state: result.ok ? 'ok' : 'bad', text: resultText(result) });
      }
      if (outcome.report && outcome.recorded) {
        this.kept = keptText(changes.length);
        this.#onrestored();
      } else if (outcome.report) {
        this.kept = NOT_RECORDED_TEXT;
      }
    } catch (error) {
      // The restore answers its failures per item; this is anything it did not foresee.
      console.error('The restore failed', error);
      mark(changes, { state: 'bad', text: problemFromError(error).message || RESTORE_FAILED });
    } finally {
      this.restoring = false;
    }
  }
}
