// The notification plug-in: desktop notices.
import { invoke } from './bridge';

type Permission = 'granted' | 'denied';

/** True when a notification server answers. */
export const isPermissionGranted = () => invoke<boolean>('plugin:notification|is_permission_granted', {});
export const requestPermission = () => invoke<Permission>('plugin:notification|request_permission', {});
export const sendNotification = (options: { title: string; body?: string }) => invoke<null>('plugin:notification|notify', { options });
