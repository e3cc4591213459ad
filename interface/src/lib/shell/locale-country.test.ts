import { describe, expect, it } from 'vitest';
import { hasFlag, localeCountry } from './locale-country';

const TABLE_COUNTRIES =
  'ZA ET AZ BG BD BA ES CZ GB-WLS DK DE GR GB EE IR FI FR IE IN NG IL HR HT HU AM ID IS IT JP GE KZ KR LT LV MK MN MY MT NL NO BR AF RO RU LK SK SI SO AL RS SE KE TH PH TR UA PK UZ VN CN';
const MORE = 'TW AF CA PT MX US AU NZ IE BR AE SA EG MA QA KW AT CH BE LU AR CL CO PE IN HK SG ZA';

describe('locale countries', () => {
  it.each([
    ['de-CH', 'CH'],
    ['de-ch', 'CH'],
    ['pt', 'BR'],
    ['pt-PT', 'PT'],
    ['en', 'GB'],
    ['EN', 'GB'],
    ['zh-Hant-TW', 'TW'],
    ['sr_Latn_RS', 'RS'],
    ['es-419', 'ES'],
    ['xx', null],
    ['xx-123', null],
    ['', null],
  ])('%j points at %j', (tag, country) => {
    expect(localeCountry(tag)).toBe(country);
  });

  it('has a flag for every country the table and the extra list name, and none for others', () => {
    for (const country of `${TABLE_COUNTRIES} ${MORE}`.split(' ')) expect(hasFlag(country), country).toBe(true);
    expect(hasFlag('FJ')).toBe(false);
  });
});
