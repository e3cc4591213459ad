// The interface's one deploy model, on the maker's webhook service with the
// signed-in customer's access token.
import { accountShop } from '$lib/auth/account-shop';
import { DeployModel } from './deploy-model.svelte';
import { siteWebhooks } from './site-webhooks';

export const deployModel = new DeployModel({ webhooks: siteWebhooks(() => accountShop.tokens.getAccessToken()) });
