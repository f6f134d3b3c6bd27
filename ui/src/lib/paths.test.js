import { describe, expect, test } from 'vitest';
import { shortPath, tildifyPath } from './paths.js';

describe('tildifyPath', () => {
  test.each([
    ['/Users/ann/dev/app', '~/dev/app'],
    ['/Users/ann', '~'],
    ['/home/bob', '~'],
    ['/home/bob/', '~/'],
    ['/Users/', '/Users/'],
    ['/var/Users/ann', '/var/Users/ann'],
    ['C:\\Users\\ann\\dev', '~\\dev'],
    ['d:\\Users\\ann', '~'],
    ['C:\\Users\\', 'C:\\Users\\'],
    ['/tmp', '/tmp'],
    ['', ''],
  ])('%s -> %s', (path, expected) => {
    expect(tildifyPath(path)).toBe(expected);
  });
});

describe('shortPath', () => {
  test.each([
    ['/Users/ann/dev/proj/app', '…/proj/app'],
    ['/Users/ann/dev', '~/dev'],
    ['/usr/local/bin', '…/local/bin'],
    ['/usr/local/bin/', '…/local/bin'],
    ['/tmp', '/tmp'],
    ['~', '~'],
    ['//a//b//', '//a//b//'],
  ])('%s -> %s', (path, expected) => {
    expect(shortPath(path)).toBe(expected);
  });
});
