// A local Webflow Data API v2: sites with locales, collections with typed
// fields, staged and live items per locale, per-token rate limits.
import crypto from 'node:crypto';
import { FakeServer, HttpError, jsonBody } from '../lib/fake-server.js';

const MAX_BULK = 100;
const MAX_LIMIT = 100;
const CDN = 'https://cdn.prod.website-files.com';

export const newId = () => crypto.randomBytes(12).toString('hex');
const now = () => new Date().toISOString();
const clone = (v) => structuredClone(v);

const errorBody = (status, message, code, details) => {
  const c =
    code ||
    { 400: 'validation_error', 401: 'not_authorized', 403: 'missing_scopes', 404: 'resource_not_found', 409: 'conflict', 429: 'too_many_requests' }[status] ||
    'internal_error';
  const body = { code: c, message, externalReference: null, details: details || [] };
  return body;
};
const fail = (status, message, code, details, headers) => new HttpError(status, errorBody(status, message, code, details), headers);
const invalid = (details) => fail(400, 'Validation Error', 'validation_error', details);

// The key of a display name, as Webflow makes field slugs from it.
export function slugify(text) {
  return String(text)
    .normalize('NFKD')
    .replace(/[\u0300-\u036f]/g, '')
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '');
}

export class WebflowFake extends FakeServer {
  constructor() {
    super('webflow', { errorBody: (s, m) => errorBody(s, m) });
    this.reset();
    this.defineRoutes();
    this.control('seed', (b) => this.seed(b));
    this.control('rate-limit', (b) => this.setRateLimit(b.token, b.perMinute));
    this.control('state', () => this.dump());
    this.control('field-settings', (b) => this.setFieldSettings(b.collectionId, b.field, b.validations));
    this.control('custom-domain', (b) => this.addCustomDomain(b.siteId, b.url, b));
  }

  reset() {
    this.tokens = new Map();
    this.sites = new Map();
    this.collections = new Map();
    this.hits = new Map();
    this.defaultRateLimit = 120;
    this.publishGapMs = 60_000;
  }

  // --- seeding, used by tests in-process and by the control API ---

  addToken(token, { scopes = ['cms:read', 'cms:write', 'sites:read', 'sites:write'], siteIds = [], rateLimit } = {}) {
    this.tokens.set(token, { id: newId(), scopes, siteIds, rateLimit: rateLimit ?? this.defaultRateLimit, createdOn: now() });
  }

  setRateLimit(token, perMinute) {
    if (token) this.tokens.get(token).rateLimit = perMinute;
    else for (const t of this.tokens.values()) t.rateLimit = perMinute;
    if (!token) this.defaultRateLimit = perMinute;
  }

  // locales: [{tag, enabled?}] with the primary first.
  addSite({ id = newId(), displayName = 'Site', shortName, locales = [{ tag: 'en' }], customDomains = [], published = false } = {}) {
    const mk = (l, primary) => ({
      id: newId(),
      cmsLocaleId: newId(),
      enabled: primary ? true : l.enabled !== false,
      displayName: l.displayName || l.tag,
      displayImageId: null,
      redirect: true,
      subdirectory: primary ? '' : l.tag,
      tag: l.tag,
    });
    const t = now();
    const site = {
      id,
      workspaceId: newId(),
      createdOn: t,
      displayName,
      shortName: shortName || slugify(displayName),
      lastPublished: published ? t : null,
      lastUpdated: t,
      previewUrl: `https://screenshots.webflow.com/sites/${id}/preview.png`,
      timeZone: 'Europe/Paris',
      parentFolderId: null,
      customDomains: customDomains.map((url) => ({ id: newId(), url, lastPublished: published ? t : null })),
      locales: { primary: mk(locales[0], true), secondary: locales.slice(1).map((l) => mk(l, false)) },
      dataCollectionEnabled: false,
      dataCollectionType: 'optOut',
      lastPublishRequest: 0,
    };
    this.sites.set(id, site);
    return site;
  }

  localeIds(site) {
    return [site.locales.primary, ...site.locales.secondary].map((l) => l.cmsLocaleId);
  }

  // fields: [{displayName, type, slug?, validations?, isRequired?}]
  addCollection(siteId, { id = newId(), displayName, singularName, slug, fields = [], createdOn } = {}) {
    const site = this.sites.get(siteId);
    const t = createdOn || now();
    const c = {
      id,
      siteId,
      displayName,
      singularName: singularName || displayName,
      slug: slug || slugify(displayName),
      createdOn: t,
      lastUpdated: t,
      structureChangedOn: t,
      fields: [],
      usedSlugs: new Set(['name', 'slug']),
      items: new Map(),
      // locale -> slug -> ids of the items holding it, staged or live: a slug
      // check costs the same with ten items as with ten thousand.
      slugHolders: new Map(),
    };
    c.fields.push(
      { id: newId(), isEditable: true, isRequired: true, type: 'PlainText', slug: 'name', displayName: 'Name', helpText: null, validations: { maxLength: 256 } },
      { id: newId(), isEditable: true, isRequired: true, type: 'PlainText', slug: 'slug', displayName: 'Slug', helpText: null, validations: { maxLength: 256, pattern: '^[a-z0-9]+(?:-[a-z0-9]+)*$' } },
    );
    this.collections.set(id, c);
    for (const f of fields) this.addField(c, f);
    c.structureChangedOn = t;
    if (site && site.lastPublished && Date.parse(site.lastPublished) < Date.parse(t)) c.unpublishedStructure = true;
    return c;
  }

  addField(c, f) {
    let slug = f.slug || slugify(f.displayName);
    // Webflow never gives a field slug twice, even after a delete.
    for (let n = 1; c.usedSlugs.has(slug); n++) slug = `${f.slug || slugify(f.displayName)}-${n}`;
    c.usedSlugs.add(slug);
    const validations = clone(f.validations ?? null);
    if (f.type === 'Reference' || f.type === 'MultiReference') {
      const cid = f.metadata?.collectionId ?? f.validations?.collectionId;
      if (!this.collections.has(cid)) throw invalid([{ param: 'metadata.collectionId', description: 'Referenced collection not found' }]);
      const v = validations || {};
      v.collectionId = cid;
      f = { ...f, validations: v };
    }
    const field = {
      id: newId(),
      isEditable: true,
      isRequired: !!f.isRequired,
      type: f.type,
      slug,
      displayName: f.displayName,
      helpText: f.helpText ?? null,
      validations: f.validations ?? validations,
    };
    if (field.type === 'Option' && field.validations?.options) {
      field.validations = { options: field.validations.options.map((o) => ({ id: o.id || newId(), name: o.name })) };
    }
    c.fields.push(field);
    c.structureChangedOn = now();
    c.lastUpdated = c.structureChangedOn;
    c.unpublishedStructure = true;
    return field;
  }

  // A field's settings changed in the Designer: its validations take the
  // given keys, and the collection's structure waits for the next publish.
  setFieldSettings(collectionId, field, validations = {}) {
    const c = this.collections.get(collectionId);
    const f = c?.fields.find((x) => x.id === field || x.displayName === field);
    if (!f) throw new Error(`no field ${field} in collection ${collectionId}`);
    f.validations = { ...(f.validations ?? {}), ...validations };
    c.structureChangedOn = now();
    c.lastUpdated = c.structureChangedOn;
    c.unpublishedStructure = true;
    return clone(f);
  }

  deleteField(c, fieldId) {
    c.fields = c.fields.filter((f) => f.id !== fieldId);
    c.unpublishedStructure = true;
  }

  // Seeds one item straight into staged (and live) state for tests.
  seedItem(collectionId, fieldDataByLocale, { live = true, isDraft = false } = {}) {
    const c = this.collections.get(collectionId);
    const site = this.sites.get(c.siteId);
    const [first] = Object.values(fieldDataByLocale);
    const item = { id: newId(), createdOn: now(), variants: new Map() };
    for (const loc of this.localeIds(site)) {
      const fd = this.normalise(c, clone(fieldDataByLocale[loc] ?? first));
      const t = now();
      item.variants.set(loc, { staged: null, live: null, lastPublished: live ? t : null });
      this.setState(c, item, loc, 'staged', { fieldData: fd, isDraft, isArchived: false, lastUpdated: t });
      if (live) this.setState(c, item, loc, 'live', { fieldData: clone(fd), lastPublished: t, lastUpdated: t });
    }
    c.items.set(item.id, item);
    return item.id;
  }

  // A custom domain added in the site's settings, published with the site's
  // last publish when asked (a site never published gets one now).
  addCustomDomain(siteId, url, { published = false } = {}) {
    const site = this.sites.get(siteId);
    if (!site) throw fail(404, 'Requested resource not found', 'resource_not_found');
    const domain = { id: newId(), url: String(url), lastPublished: published ? (site.lastPublished ?? now()) : null };
    site.customDomains.push(domain);
    return clone(domain);
  }

  seed(spec) {
    // {tokens: [{token, scopes, siteIds, rateLimit}], sites: [{..., collections: [...]}]}
    const out = { sites: [] };
    for (const t of spec.tokens || []) this.addToken(t.token, t);
    for (const s of spec.sites || []) {
      const site = this.addSite(s);
      const cols = {};
      for (const cs of s.collections || []) {
        const fields = (cs.fields || []).map((f) => (f.reference ? { ...f, metadata: { collectionId: cols[f.reference].id } } : f));
        const c = this.addCollection(site.id, { ...cs, fields });
        c.unpublishedStructure = !s.published;
        cols[cs.key || cs.slug || c.slug] = c;
      }
      out.sites.push({
        id: site.id,
        locales: site.locales,
        collections: Object.fromEntries(Object.entries(cols).map(([k, c]) => [k, c.id])),
      });
    }
    return out;
  }

  dump() {
    return {
      sites: [...this.sites.values()].map((s) => this.siteJson(s)),
      collections: [...this.collections.values()].map((c) => ({ ...this.collectionJson(c), items: c.items.size })),
    };
  }

  // --- shapes ---

  siteJson(s) {
    const { lastPublishRequest, ...rest } = s;
    return clone(rest);
  }

  collectionJson(c, withFields = true) {
    const j = { id: c.id, displayName: c.displayName, singularName: c.singularName, slug: c.slug, createdOn: c.createdOn, lastUpdated: c.lastUpdated };
    if (withFields) j.fields = clone(c.fields);
    return j;
  }

  itemJson(item, loc, which = 'staged') {
    const v = item.variants.get(loc);
    const state = which === 'live' ? v.live : v.staged;
    return {
      id: item.id,
      cmsLocaleId: loc,
      lastPublished: v.lastPublished,
      lastUpdated: state.lastUpdated,
      createdOn: item.createdOn,
      isArchived: which === 'live' ? false : state.isArchived,
      isDraft: which === 'live' ? false : state.isDraft,
      fieldData: clone(state.fieldData),
    };
  }

  // --- access ---

  auth(ctx, scope) {
    const h = ctx.headers.authorization || '';
    const m = /^Bearer (.+)$/.exec(h);
    const t = m && this.tokens.get(m[1]);
    if (!t) throw fail(401, 'Request not authorized', 'not_authorized');
    ctx.rateHeaders = this.rateCheck(m[1], t);
    if (scope && !t.scopes.includes(scope)) throw fail(403, `OAuthForbidden: missing scopes: ${scope}`, 'missing_scopes');
    ctx.token = t;
    return t;
  }

  // A sliding window of one minute per token, as Webflow's per-key limit.
  rateCheck(key, t) {
    const at = Date.now();
    const list = (this.hits.get(key) || []).filter((x) => at - x < 60_000);
    if (list.length >= t.rateLimit) {
      const retry = Math.max(1, Math.ceil((list[0] + 60_000 - at) / 1000));
      this.hits.set(key, list);
      throw fail(429, 'Too many requests', 'too_many_requests', [], {
        'retry-after': String(retry),
        'x-ratelimit-limit': String(t.rateLimit),
        'x-ratelimit-remaining': '0',
      });
    }
    list.push(at);
    this.hits.set(key, list);
    // Sent on every answer, as Webflow does, so a client can pace itself.
    return { 'x-ratelimit-limit': String(t.rateLimit), 'x-ratelimit-remaining': String(t.rateLimit - list.length) };
  }

  site(ctx, id) {
    const s = this.sites.get(id);
    if (!s || (ctx.token.siteIds.length && !ctx.token.siteIds.includes(id))) throw fail(404, 'Requested resource not found', 'resource_not_found');
    return s;
  }

  collection(ctx, id) {
    const c = this.collections.get(id);
    if (!c) throw fail(404, 'Requested resource not found', 'resource_not_found');
    this.site(ctx, c.siteId);
    return c;
  }

  locales(site, query, all = false) {
    const ids = this.localeIds(site);
    const q = query.get('cmsLocaleId') || query.get('cmsLocaleIds');
    if (!q) return all ? ids : [site.locales.primary.cmsLocaleId];
    const want = q.split(',').map((x) => x.trim()).filter(Boolean);
    const bad = want.filter((x) => !ids.includes(x));
    if (bad.length) throw invalid([{ param: 'cmsLocaleId', description: `Unknown locale: ${bad.join(', ')}` }]);
    return want;
  }

  localeOf(site, given, param) {
    if (given === undefined || given === null) return site.locales.primary.cmsLocaleId;
    if (!this.localeIds(site).includes(given)) throw invalid([{ param, description: `Unknown locale: ${given}` }]);
    return given;
  }

  paging(query) {
    const offset = query.has('offset') ? Number(query.get('offset')) : 0;
    const limit = query.has('limit') ? Number(query.get('limit')) : 100;
    const details = [];
    if (!Number.isInteger(offset) || offset < 0) details.push({ param: 'offset', description: 'Must be an integer of 0 or more' });
    if (!Number.isInteger(limit) || limit < 1 || limit > MAX_LIMIT) details.push({ param: 'limit', description: `Must be an integer from 1 to ${MAX_LIMIT}` });
    if (details.length) throw invalid(details);
    return { offset, limit };
  }

  // --- field values ---

  // Checks one item's field data against the collection; answers the
  // problems (as Webflow's `details`) and normalises images in place.
  check(c, fd, index, partial) {
    const problems = [];
    const at = (param, description) => problems.push({ param: index === null ? `fieldData.${param}` : `items[${index}].fieldData.${param}`, description });
    if (!fd || typeof fd !== 'object') {
      at('', 'fieldData is required');
      return problems;
    }
    const bySlug = new Map(c.fields.map((f) => [f.slug, f]));
    for (const [k, v] of Object.entries(fd)) {
      const f = bySlug.get(k);
      if (!f) {
        at(k, `Field not described in schema: ${k}`);
        continue;
      }
      if (v === null || v === undefined) continue;
      const p = this.checkValue(f, v);
      if (p) at(k, p);
    }
    if (!partial) {
      for (const f of c.fields) if (f.isRequired && (fd[f.slug] === undefined || fd[f.slug] === '' || fd[f.slug] === null)) at(f.slug, `Field is required: ${f.slug}`);
    }
    if (typeof fd.slug === 'string' && !/^[a-z0-9_]+(?:-[a-z0-9_]+)*$/.test(fd.slug)) at('slug', 'Slug must contain only lower-case letters, numbers and dashes');
    return problems;
  }

  checkValue(f, v) {
    const str = () => (typeof v === 'string' ? null : `Expected a string for ${f.type}`);
    switch (f.type) {
      case 'PlainText': {
        if (typeof v !== 'string') return 'Expected a string';
        const max = f.validations?.maxLength;
        if (max && v.length > max) return `Must be at most ${max} characters`;
        if (f.validations?.singleLine && v.includes('\n')) return 'Must be a single line';
        return null;
      }
      case 'RichText':
      case 'Color':
      case 'Email':
      case 'Phone':
      case 'VideoLink':
        return str();
      case 'Link':
        return typeof v === 'string' && (v === '' || /^(https?:|mailto:|tel:|\/|#)/.test(v)) ? null : 'Expected a link';
      case 'DateTime':
        return typeof v === 'string' && !Number.isNaN(Date.parse(v)) ? null : 'Expected a date';
      case 'Number': {
        if (typeof v !== 'number' || !Number.isFinite(v)) return 'Expected a number';
        const val = f.validations;
        if (val?.format === 'integer' && !Number.isInteger(v)) return 'Expected an integer';
        if (val?.format === 'decimal' && typeof val.precision === 'number') {
          const d = (String(v).split('.')[1] || '').length;
          if (d > val.precision) return `At most ${val.precision} decimal places`;
        }
        return null;
      }
      case 'Switch':
        return typeof v === 'boolean' ? null : 'Expected a boolean';
      case 'Option':
        return (f.validations?.options || []).some((o) => o.id === v) ? null : 'Not one of the field options';
      case 'Image':
      case 'File':
        return this.imageProblem(v);
      case 'MultiImage':
        if (!Array.isArray(v)) return 'Expected a list of images';
        return v.map((x) => this.imageProblem(x)).find(Boolean) || null;
      case 'Reference': {
        const target = this.collections.get(f.validations.collectionId);
        return typeof v === 'string' && target.items.has(v) ? null : 'Referenced item not found';
      }
      case 'MultiReference': {
        const target = this.collections.get(f.validations.collectionId);
        if (!Array.isArray(v)) return 'Expected a list of item ids';
        return v.every((x) => target.items.has(x)) ? null : 'Referenced item not found';
      }
      default:
        return null;
    }
  }

  imageProblem(v) {
    if (v && typeof v === 'object' && typeof v.fileId === 'string') return null;
    const url = typeof v === 'string' ? v : v && typeof v === 'object' ? v.url : undefined;
    if (typeof url !== 'string' || !/^https?:\/\//.test(url)) return 'Expected an image address';
    return null;
  }

  // Webflow re-hosts an image on its CDN and answers an object
  // {fileId, url, alt}; the file name is kept after "<fileId>_".
  image(c, v) {
    if (v && typeof v === 'object' && v.fileId) {
      const url = String(v.url || '').startsWith(CDN) ? v.url : `${CDN}/${c.siteId}/${v.fileId}_${String(v.url || 'image').split('/').pop()}`;
      return { fileId: v.fileId, url, alt: v.alt ?? null };
    }
    const url = typeof v === 'string' ? v : v.url;
    const name = decodeURIComponent(new URL(url).pathname.split('/').pop() || 'image');
    const fileId = newId();
    return { fileId, url: `${CDN}/${c.siteId}/${fileId}_${name}`, alt: (typeof v === 'object' && v.alt) || null };
  }

  normalise(c, fd) {
    for (const f of c.fields) {
      const v = fd[f.slug];
      if (v === undefined || v === null) continue;
      if (f.type === 'Image' || f.type === 'File') fd[f.slug] = this.image(c, v);
      if (f.type === 'MultiImage') fd[f.slug] = v.map((x) => this.image(c, x));
    }
    return fd;
  }

  // Every change of an item's staged or live state goes through here, so the
  // slug index stays true.
  setState(c, item, loc, which, state) {
    const v = item.variants.get(loc);
    const before = v[which]?.fieldData.slug;
    v[which] = state;
    const after = state?.fieldData.slug;
    if (before === after) return;
    const holders = c.slugHolders.get(loc) ?? new Map();
    c.slugHolders.set(loc, holders);
    const other = which === 'live' ? v.staged : v.live;
    if (before !== undefined && other?.fieldData.slug !== before) {
      holders.get(before)?.delete(item.id);
      if (holders.get(before)?.size === 0) holders.delete(before);
    }
    if (after !== undefined) {
      if (!holders.has(after)) holders.set(after, new Set());
      holders.get(after).add(item.id);
    }
  }

  // The items holding a slug in a locale. Tests may take items out of
  // `c.items` directly: an entry whose item is gone, or no longer holds the
  // slug, is dropped here.
  slugHolderIds(c, loc, slug) {
    const ids = c.slugHolders.get(loc)?.get(slug);
    if (!ids) return [];
    for (const id of ids) {
      const v = c.items.get(id)?.variants.get(loc);
      if (v?.staged?.fieldData.slug !== slug && v?.live?.fieldData.slug !== slug) ids.delete(id);
    }
    return [...ids];
  }

  // Slugs held in a locale by other items, staged or live.
  slugTaken(c, loc, slug, exceptId) {
    return this.slugHolderIds(c, loc, slug).some((id) => id !== exceptId);
  }

  freeSlug(c, loc, slug, taken) {
    if (!this.slugTaken(c, loc, slug) && !taken.has(slug)) return slug;
    for (;;) {
      const s = `${slug}-${crypto.randomBytes(4).toString('hex').slice(0, 5)}`;
      if (!this.slugTaken(c, loc, s) && !taken.has(s)) return s;
    }
  }

  liveWriteAllowed(c) {
    if (c.unpublishedStructure) throw fail(409, 'Collection schema has changed since the last site publish; publish the site before writing live items', 'conflict');
  }

  // --- item writes ---

  entries(body) {
    if (Array.isArray(body.items)) return body.items;
    if (body.fieldData !== undefined) return [body];
    throw invalid([{ param: 'items', description: 'Provide fieldData or items' }]);
  }

  bulkLimit(list) {
    if (list.length === 0) throw invalid([{ param: 'items', description: 'At least one item is required' }]);
    if (list.length > MAX_BULK) throw invalid([{ param: 'items', description: `At most ${MAX_BULK} items per request` }]);
  }

  create(ctx, live) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    if (live) this.liveWriteAllowed(c);
    const body = jsonBody(ctx, errorBody);
    const single = !Array.isArray(body.items);
    const list = this.entries(body);
    this.bulkLimit(list);
    const details = [];
    const locs = list.map((e, i) => {
      try {
        return this.localeOf(site, e.cmsLocaleId, single ? 'cmsLocaleId' : `items[${i}].cmsLocaleId`);
      } catch (err) {
        details.push(...err.body.details);
        return null;
      }
    });
    list.forEach((e, i) => details.push(...this.check(c, e.fieldData, single ? null : i, false)));
    if (details.length) throw invalid(details);
    const takenIn = new Map();
    const made = list.map((e, i) => {
      const loc = locs[i];
      const taken = takenIn.get(loc) || new Set();
      takenIn.set(loc, taken);
      const fd = this.normalise(c, clone(e.fieldData));
      fd.slug = this.freeSlug(c, loc, fd.slug, taken);
      taken.add(fd.slug);
      const t = now();
      const isDraft = live ? false : e.isDraft ?? true;
      const isArchived = live ? false : !!e.isArchived;
      const item = { id: newId(), createdOn: t, variants: new Map() };
      // One id for all locales: the other locales start as copies.
      for (const l of this.localeIds(site)) {
        let lfd = clone(fd);
        if (l !== loc) lfd.slug = this.freeSlug(c, l, fd.slug, new Set());
        item.variants.set(l, { staged: null, live: null, lastPublished: live ? t : null });
        this.setState(c, item, l, 'staged', { fieldData: lfd, isDraft, isArchived, lastUpdated: t });
        if (live) this.setState(c, item, l, 'live', { fieldData: clone(lfd), lastPublished: t, lastUpdated: t });
      }
      c.items.set(item.id, item);
      return this.itemJson(item, loc, live ? 'live' : 'staged');
    });
    return { status: 202, body: single ? made[0] : { items: made } };
  }

  update(ctx, live) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    if (live) this.liveWriteAllowed(c);
    const body = jsonBody(ctx, errorBody);
    const list = Array.isArray(body.items) ? body.items : null;
    if (!list) throw invalid([{ param: 'items', description: 'items is required' }]);
    this.bulkLimit(list);
    const details = [];
    const targets = list.map((e, i) => {
      const item = c.items.get(e.id);
      const loc = (() => {
        try {
          return this.localeOf(site, e.cmsLocaleId, `items[${i}].cmsLocaleId`);
        } catch (err) {
          details.push(...err.body.details);
          return null;
        }
      })();
      if (!item || !loc || !item.variants.get(loc)?.staged) {
        if (!item) throw fail(404, `Item not found: ${e.id}`, 'resource_not_found');
        if (loc) throw fail(404, `Item not found: ${e.id}`, 'resource_not_found');
        return null;
      }
      if (live && !item.variants.get(loc).lastPublished) {
        throw fail(409, "Live PATCH updates can't be applied to items that have never been published", 'conflict');
      }
      details.push(...this.check(c, e.fieldData || {}, i, true));
      const slug = e.fieldData?.slug;
      if (slug !== undefined && this.slugTaken(c, loc, slug, item.id)) {
        details.push({ param: `items[${i}].fieldData.slug`, description: `Unique value is already in database: '${slug}'` });
      }
      return { item, loc, e };
    });
    if (details.length) throw invalid(details);
    const out = targets.map(({ item, loc, e }) => {
      const v = item.variants.get(loc);
      const t = now();
      const fd = { ...v.staged.fieldData, ...this.normalise(c, clone(e.fieldData || {})) };
      this.setState(c, item, loc, 'staged', {
        fieldData: fd,
        isDraft: live ? false : e.isDraft ?? v.staged.isDraft,
        isArchived: live ? false : e.isArchived ?? v.staged.isArchived,
        lastUpdated: t,
      });
      if (live) {
        this.setState(c, item, loc, 'live', { fieldData: clone(fd), lastPublished: t, lastUpdated: t });
        v.lastPublished = t;
      }
      return this.itemJson(item, loc, live ? 'live' : 'staged');
    });
    return { status: 200, body: { items: out } };
  }

  idsAndLocales(ctx, site, c) {
    const body = jsonBody(ctx, errorBody);
    const list = Array.isArray(body.items) ? body.items : Array.isArray(body.itemIds) ? body.itemIds.map((id) => ({ id })) : null;
    if (!list) throw invalid([{ param: 'items', description: 'items is required' }]);
    this.bulkLimit(list);
    return list.map((e, i) => {
      const item = c.items.get(e.id);
      if (!item) throw fail(404, `Item not found: ${e.id}`, 'resource_not_found');
      // Without cmsLocaleIds Webflow acts in the primary locale only.
      const locs = e.cmsLocaleIds?.length ? e.cmsLocaleIds : [site.locales.primary.cmsLocaleId];
      for (const l of locs) this.localeOf(site, l, `items[${i}].cmsLocaleIds`);
      return { item, locs };
    });
  }

  unpublish(ctx) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    for (const { item, locs } of this.idsAndLocales(ctx, site, c)) {
      for (const l of locs) {
        const v = item.variants.get(l);
        this.setState(c, item, l, 'live', null);
        v.lastPublished = null;
        if (v.staged) v.staged.isDraft = true;
      }
      this.dropIfGone(c, item);
    }
    return { status: 204 };
  }

  deleteStaged(ctx) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    for (const { item, locs } of this.idsAndLocales(ctx, site, c)) {
      // The live version keeps its slug until it is unpublished or the
      // site is published.
      for (const l of locs) this.setState(c, item, l, 'staged', null);
      this.dropIfGone(c, item);
    }
    return { status: 204 };
  }

  dropIfGone(c, item) {
    if ([...item.variants.values()].every((v) => !v.staged && !v.live)) c.items.delete(item.id);
  }

  publishItems(ctx) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    this.liveWriteAllowed(c);
    const ids = [];
    const errors = [];
    for (const { item, locs } of this.idsAndLocales(ctx, site, c)) {
      for (const l of locs) this.publishVariant(c, item, l);
      this.dropIfGone(c, item);
      ids.push(item.id);
    }
    return { status: 202, body: { publishedItemIds: ids, errors } };
  }

  publishVariant(c, item, loc) {
    const v = item.variants.get(loc);
    const t = now();
    if (!v.staged) {
      this.setState(c, item, loc, 'live', null);
      v.lastPublished = null;
    } else if (!v.staged.isDraft && !v.staged.isArchived) {
      this.setState(c, item, loc, 'live', { fieldData: clone(v.staged.fieldData), lastPublished: t, lastUpdated: v.staged.lastUpdated });
      v.lastPublished = t;
    }
  }

  publishSite(ctx) {
    const site = this.site(ctx, ctx.params.site);
    const body = jsonBody(ctx, errorBody);
    const domains = body.customDomains || [];
    if (!body.publishToWebflowSubdomain && !domains.length) {
      throw invalid([{ param: 'customDomains', description: 'Provide customDomains or publishToWebflowSubdomain' }]);
    }
    const unknown = domains.filter((d) => !site.customDomains.some((x) => x.id === d));
    if (unknown.length) throw invalid([{ param: 'customDomains', description: `Unknown domain: ${unknown.join(', ')}` }]);
    if (Date.now() - site.lastPublishRequest < this.publishGapMs) {
      throw fail(429, 'Site publish is limited to one a minute', 'too_many_requests', [], { 'retry-after': '60' });
    }
    site.lastPublishRequest = Date.now();
    this.publishTo(site, { subdomain: !!body.publishToWebflowSubdomain, domains });
    return {
      status: 202,
      body: {
        customDomains: site.customDomains.filter((d) => domains.includes(d.id)).map(clone),
        publishToWebflowSubdomain: !!body.publishToWebflowSubdomain,
      },
    };
  }

  // One publish of the site, to its subdomain and the custom domains given
  // by id: the structure and every item's staged version go live.
  publishTo(site, { subdomain, domains }) {
    const t = now();
    if (subdomain) site.lastPublished = t;
    for (const d of site.customDomains) if (domains.includes(d.id)) d.lastPublished = t;
    for (const c of this.collections.values()) {
      if (c.siteId !== site.id) continue;
      c.unpublishedStructure = false;
      for (const item of [...c.items.values()]) {
        for (const loc of item.variants.keys()) this.publishVariant(c, item, loc);
        this.dropIfGone(c, item);
      }
    }
  }

  list(ctx, live) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    const locs = this.locales(site, ctx.query);
    const { offset, limit } = this.paging(ctx.query);
    const slug = ctx.query.get('slug');
    const which = live ? 'live' : 'staged';
    // A slug filter reads the index; a page copies only its own items.
    const ids = slug === null ? null : new Set(locs.flatMap((l) => this.slugHolderIds(c, l, slug)));
    const candidates = ids === null ? c.items.values() : [...ids].map((id) => c.items.get(id));
    const page = [];
    let total = 0;
    for (const item of candidates) {
      for (const l of locs) {
        const state = item.variants.get(l)?.[which];
        if (!state) continue;
        if (slug !== null && state.fieldData.slug !== slug) continue;
        if (total >= offset && total < offset + limit) page.push(this.itemJson(item, l, which));
        total++;
      }
    }
    return { body: { items: page, pagination: { limit, offset, total } } };
  }

  getItem(ctx, live) {
    const c = this.collection(ctx, ctx.params.collection);
    const site = this.sites.get(c.siteId);
    const loc = this.locales(site, ctx.query)[0];
    const item = c.items.get(ctx.params.item);
    const v = item?.variants.get(loc);
    if (!v || !(live ? v.live : v.staged)) throw fail(404, 'Requested resource not found', 'resource_not_found');
    return { body: this.itemJson(item, loc, live ? 'live' : 'staged') };
  }

  // The Designer's address of a site (settings `webflow.designer`): a page
  // that names the site, so "Open the Designer" lands on the fake, not on Webflow.
  // Its Publish publishes the site everywhere it is hosted, as the
  // Designer's Publish does; the API's limit of one a minute is not its own.
  designerPage(ctx) {
    const site = this.designerSite(ctx);
    if (!site) return { status: 404, body: 'No site of that name', type: 'text/plain; charset=utf-8' };
    const escape = (text) => String(text).replace(/[&<>"]/g, (c) => `&#${c.charCodeAt(0)};`);
    const name = escape(site.displayName ?? site.shortName);
    const published = site.lastPublished ? `<p data-published>Published ${escape(new Date(site.lastPublished).toUTCString())}.</p>` : '<p data-published>Not published yet.</p>';
    return {
      body:
        `<!doctype html><title>${name} – Designer</title><h1>${name}</h1><p>The Webflow Designer of the local fake.</p>` +
        `<form method="post" action="/designer/${escape(site.shortName)}/publish"><button type="submit">Publish</button></form>${published}`,
      type: 'text/html; charset=utf-8',
    };
  }

  designerSite(ctx) {
    return [...this.sites.values()].find((s) => s.shortName === ctx.params.shortName) ?? null;
  }

  designerPublish(ctx) {
    const site = this.designerSite(ctx);
    if (!site) return { status: 404, body: 'No site of that name', type: 'text/plain; charset=utf-8' };
    this.publishTo(site, { subdomain: true, domains: site.customDomains.map((d) => d.id) });
    return { status: 303, headers: { location: `/designer/${encodeURIComponent(site.shortName)}` }, body: '' };
  }

  defineRoutes() {
    this.route('GET', '/designer/:shortName', (ctx) => this.designerPage(ctx));
    this.route('POST', '/designer/:shortName/publish', (ctx) => this.designerPublish(ctx));
    const versions = ['v2', 'beta'];
    for (const ver of versions) {
      const r = (method, p, scope, fn) =>
        this.route(method, `/${ver}${p}`, (ctx) => {
          try {
            this.auth(ctx, scope);
            const out = fn(ctx);
            return { ...out, headers: { ...out.headers, ...ctx.rateHeaders } };
          } catch (e) {
            if (e instanceof HttpError && ctx.rateHeaders) e.headers = { ...e.headers, ...ctx.rateHeaders };
            throw e;
          }
        });
      r('GET', '/token/introspect', null, (ctx) => ({
        body: {
          authorization: {
            id: ctx.token.id,
            createdOn: ctx.token.createdOn,
            lastUsed: now(),
            grantType: 'access_token',
            rateLimit: ctx.token.rateLimit,
            scope: ctx.token.scopes.join(','),
            authorizedTo: { siteIds: ctx.token.siteIds, workspaceIds: [], userIds: [] },
          },
          application: { id: 'app-quenfold', description: 'Quenfold', homepage: 'https://quenfold.invalid', displayName: 'Quenfold' },
        },
      }));
      r('GET', '/sites/:site', 'sites:read', (ctx) => ({ body: this.siteJson(this.site(ctx, ctx.params.site)) }));
      r('POST', '/sites/:site/publish', 'sites:write', (ctx) => this.publishSite(ctx));
      r('GET', '/sites/:site/collections', 'cms:read', (ctx) => {
        const site = this.site(ctx, ctx.params.site);
        const cols = [...this.collections.values()].filter((c) => c.siteId === site.id);
        return { body: { collections: cols.map((c) => this.collectionJson(c, false)) } };
      });
      r('POST', '/sites/:site/collections', 'cms:write', (ctx) => {
        const site = this.site(ctx, ctx.params.site);
        const b = jsonBody(ctx, errorBody);
        const details = [];
        if (!b.displayName) details.push({ param: 'displayName', description: 'displayName is required' });
        if (!b.singularName) details.push({ param: 'singularName', description: 'singularName is required' });
        if (details.length) throw invalid(details);
        const slug = b.slug || slugify(b.displayName);
        for (const c of this.collections.values()) {
          if (c.siteId === site.id && (c.displayName.toLowerCase() === b.displayName.toLowerCase() || c.slug === slug)) {
            throw fail(409, 'Collection already exists with this name or slug', 'duplicate_collection');
          }
        }
        const c = this.addCollection(site.id, { displayName: b.displayName, singularName: b.singularName, slug, fields: b.fields || [] });
        return { status: 200, body: this.collectionJson(c) };
      });
      r('GET', '/collections/:collection', 'cms:read', (ctx) => ({ body: this.collectionJson(this.collection(ctx, ctx.params.collection)) }));
      r('POST', '/collections/:collection/fields', 'cms:write', (ctx) => {
        const c = this.collection(ctx, ctx.params.collection);
        const b = jsonBody(ctx, errorBody);
        if (!b.type || !b.displayName) throw invalid([{ param: 'type', description: 'type and displayName are required' }]);
        if (c.fields.some((f) => f.displayName.toLowerCase() === String(b.displayName).toLowerCase())) {
          throw fail(409, 'A field with this name already exists', 'conflict');
        }
        return { body: clone(this.addField(c, b)) };
      });
      r('DELETE', '/collections/:collection/fields/:field', 'cms:write', (ctx) => {
        this.deleteField(this.collection(ctx, ctx.params.collection), ctx.params.field);
        return { status: 204 };
      });
      r('GET', '/collections/:collection/items', 'cms:read', (ctx) => this.list(ctx, false));
      r('GET', '/collections/:collection/items/live', 'cms:read', (ctx) => this.list(ctx, true));
      r('POST', '/collections/:collection/items', 'cms:write', (ctx) => this.create(ctx, false));
      r('POST', '/collections/:collection/items/live', 'cms:write', (ctx) => this.create(ctx, true));
      r('PATCH', '/collections/:collection/items', 'cms:write', (ctx) => this.update(ctx, false));
      r('PATCH', '/collections/:collection/items/live', 'cms:write', (ctx) => this.update(ctx, true));
      r('DELETE', '/collections/:collection/items', 'cms:write', (ctx) => this.deleteStaged(ctx));
      r('DELETE', '/collections/:collection/items/live', 'cms:write', (ctx) => this.unpublish(ctx));
      r('POST', '/collections/:collection/items/publish', 'cms:write', (ctx) => this.publishItems(ctx));
      r('GET', '/collections/:collection/items/:item', 'cms:read', (ctx) => this.getItem(ctx, false));
      r('GET', '/collections/:collection/items/:item/live', 'cms:read', (ctx) => this.getItem(ctx, true));
    }
  }
}
