// The country a Webflow locale tag points at, for its flag.
const LANGUAGE_COUNTRY: Record<string, string> = {
  af: 'ZA',
  am: 'ET',
  az: 'AZ',
  bg: 'BG',
  bn: 'BD',
  bs: 'BA',
  ca: 'ES',
  cs: 'CZ',
  cy: 'GB-WLS',
  da: 'DK',
  de: 'DE',
  el: 'GR',
  en: 'GB',
  es: 'ES',
  et: 'EE',
  fa: 'IR',
  fi: 'FI',
  fr: 'FR',
  ga: 'IE',
  gu: 'IN',
  ha: 'NG',
  he: 'IL',
  hi: 'IN',
  hr: 'HR',
  ht: 'HT',
  hu: 'HU',
  hy: 'AM',
  id: 'ID',
  is: 'IS',
  it: 'IT',
  ja: 'JP',
  ka: 'GE',
  kk: 'KZ',
  kn: 'IN',
  ko: 'KR',
  lt: 'LT',
  lv: 'LV',
  mk: 'MK',
  ml: 'IN',
  mn: 'MN',
  mr: 'IN',
  ms: 'MY',
  mt: 'MT',
  nl: 'NL',
  no: 'NO',
  pa: 'IN',
  pl: 'PL',
  pt: 'BR',
  ps: 'AF',
  ro: 'RO',
  ru: 'RU',
  si: 'LK',
  sk: 'SK',
  sl: 'SI',
  so: 'SO',
  sq: 'AL',
  sr: 'RS',
  sv: 'SE',
  sw: 'KE',
  ta: 'IN',
  te: 'IN',
  th: 'TH',
  tl: 'PH',
  tr: 'TR',
  uk: 'UA',
  ur: 'PK',
  uz: 'UZ',
  vi: 'VN',
  zh: 'CN',
};

export function localeCountry(tag: string): string | null {
  const [language, ...rest] = tag.replaceAll('_', '-').split('-');
  const region = rest.find((part) => /^[A-Za-z]{2}$/.test(part));
  if (region) return region.toUpperCase();
  return LANGUAGE_COUNTRY[language.toLowerCase()] ?? null;
}

export function localeTooltip(tag: string): string {
  const country = localeCountry(tag);
  return country ? `${tag} (${country})` : tag;
}

// Each flag is its own asset, fetched the first time a badge needs it.
const FLAG_FILES = import.meta.glob(
  '/node_modules/country-flag-icons/3x2/{AF,AL,AM,AE,AR,AT,AU,AZ,BA,BD,BE,BG,BR,CA,CH,CL,CN,CO,CZ,DE,DK,EE,EG,ES,ET,FI,FR,GB,GB-WLS,GE,GR,HK,HR,HT,HU,ID,IE,IL,IN,IR,IS,IT,JP,KE,KR,KW,KZ,LK,LT,LU,LV,MA,MK,MN,MT,MX,MY,NG,NL,NO,NZ,PE,PH,PK,PL,PT,QA,RO,RS,RU,SA,SE,SG,SI,SK,SO,TH,TR,TW,UA,US,UZ,VN,ZA}.svg',
  { query: '?url&no-inline', import: 'default' },
) as Record<string, () => Promise<string>>;

const flagCache = new Map<string, Promise<string | null>>();

/** The flag's address, or null for a country without an image. */
export function flagUrl(country: string): Promise<string | null> {
  let cached = flagCache.get(country);
  if (!cached) {
    const load = FLAG_FILES[`/node_modules/country-flag-icons/3x2/${country}.svg`];
    cached = load ? load().catch(() => null) : Promise.resolve(null);
    flagCache.set(country, cached);
  }
  return cached;
}

export const hasFlag = (country: string) => `/node_modules/country-flag-icons/3x2/${country}.svg` in FLAG_FILES;
