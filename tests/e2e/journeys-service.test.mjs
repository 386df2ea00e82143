// Journeys through the Steam account, play, update and speed test, and the window's close, with
// the fake service on loopback steered by the test.
import { after, before, describe, test } from 'node:test';
import { endJourneys, openBrowser } from './harness.mjs';

// Journeys whose features the launcher does not carry yet; each names what is missing.
const NOT_YET = {
  steam: 'Steam sign-in through the engine is not part of the build yet',
  play: 'the game launch and play sessions are not part of the build yet',
  update: 'the update check is not part of the build yet',
  speed: 'the speed test is not part of the build yet',
  engineStop: 'the engine is not part of the build yet',
};

before(async () => {
  await openBrowser();
});
after(async () => {
  await endJourneys();
});

describe('steam', () => {
  test('signing in through the service shows the name on the chip; signing out clears it', { skip: NOT_YET.steam });
  test('play goes through the Steam check, follows the launch phases and records a session', { skip: NOT_YET.play });
});

describe('service features', () => {
  test('the update check shows the dialog', { skip: NOT_YET.update });
  test('the speed test shows figures from the loopback endpoint', { skip: NOT_YET.speed });
  test('closing the window stops the engine', { skip: NOT_YET.engineStop });
});
