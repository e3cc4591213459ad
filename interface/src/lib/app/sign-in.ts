// The one sign-in of the interface, apart from the application page's objects:
// every route hears its callback.
import { accountShop } from '$lib/auth/account-shop';
import { defaultFlow, SignInModel } from '$lib/auth/sign-in.svelte';

export const signInModel = new SignInModel({ shop: accountShop, flow: defaultFlow(accountShop.settingsStore) });
