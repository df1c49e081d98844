// Shared set-up of the unit tests: a clean DOM after every test, and waits for the page
// (waitFor, findBy…) that give a busy machine time to answer; a wait that runs out still shows
// the document it saw.
import { cleanup, configure } from '@testing-library/react';
import { afterEach } from 'vitest';

configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
});
