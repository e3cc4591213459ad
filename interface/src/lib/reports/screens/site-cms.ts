import type { CmsAccess } from '$lib/reports/backups';

export function siteCmsAccess(_siteId: string): CmsAccess | null {
  return null;
}
