import { describe, expect, it } from 'vitest';
import { findDevUrl } from './dev-url';
import { splitOpenEscape, stripTerminalEscapes } from './escapes';

const E = '\x1b';

describe('stripTerminalEscapes', () => {
  it.each([
    ['an OSC up to BEL', `${E}]0;title\x07text`, 'text'],
    ['an OSC up to ST', `${E}]8;;https://x.dev${E}\\link${E}]8;;${E}\\`, 'link'],
    ['cursor forward with no number', `a${E}[Cb`, 'a b'],
    ['cursor forward 0', `a${E}[0Cb`, 'a b'],
    ['cursor forward 3', `a${E}[3Cb`, 'a   b'],
    ['cursor forward 250, at most 200', `${E}[250C`, ' '.repeat(200)],
    ['cursor positioning', `a${E}[12;1Hb${E}[;fc`, 'a\nb\nc'],
    ['home without a column is another sequence', `a${E}[Hb`, 'ab'],
    ['colours, modes and erasing', `${E}[1;38;5;209mbold${E}[0m${E}[?25l${E}[2J${E}[K!`, 'bold!'],
    ['an intermediate character', `x${E}[2 qy`, 'xy'],
    ['two-character escapes', `${E}Ma${E}D${E}Zb${E}\\c${E}_`, 'abc'],
    ['ESC 7 is not one of them: only its ESC goes', `${E}7a`, '7a'],
    ['controls, tab and line feed kept', 'a\x00\x07\bb\tc\r\nd\x7f\x0b\x1f', 'ab\tc\nd'],
  ])('%s', (_, text, plain) => {
    expect(stripTerminalEscapes(text)).toBe(plain);
  });

  it('holds back an escape that is not complete yet', () => {
    expect(splitOpenEscape(`ab${E}`)).toEqual(['ab', E]);
    expect(splitOpenEscape(`ab${E}[38;5`)).toEqual(['ab', `${E}[38;5`]);
    expect(splitOpenEscape(`ab${E}]0;tit`)).toEqual(['ab', `${E}]0;tit`]);
    expect(splitOpenEscape(`ab${E}]0;t${E}`)).toEqual(['ab', `${E}]0;t${E}`]);
    expect(splitOpenEscape(`ab${E}]0;t\x07c${E}[1m`)).toEqual([`ab${E}]0;t\x07c${E}[1m`, '']);
    expect(splitOpenEscape('plain')).toEqual(['plain', '']);
  });
});

describe('findDevUrl', () => {
  it.each([
    ['nothing', 'ready in 200 ms', null],
    ['a colon after Local is not the line', '  Local:   http://localhost:5173/\n', null],
    ['a Local line with spaces', '  ➜  Local   http://localhost:5173/\n', 'http://localhost:5173'],
    ['two of them, the last wins', 'Local http://localhost:4321/\nLocal http://127.0.0.1:4322\n', 'http://127.0.0.1:4322'],
    ["Astro's line", ` ${E}[32m┃${E}[39m Local    ${E}[1mhttp://localhost:4321/${E}[22m\n`, 'http://localhost:4321'],
    ['https and any letter case', 'LOCAL\thttps://localhost:8443', 'https://localhost:8443'],
    ['not a whole word', 'NotLocal http://localhost:1', null],
    ['another host', 'Local http://example.com:80', null],
    ['a network line', 'Network http://192.168.1.4:4321/', null],
  ])('%s', (_, text, url) => {
    expect(findDevUrl(text)).toBe(url);
  });
});
