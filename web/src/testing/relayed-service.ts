// The fake classroom service for tests of the data layer: teacher requests reach it directly,
// classroom requests through the fake native relay holding the classroom token "ct". Each test
// starts with no scripts and a fresh native side.
import { afterAll, afterEach, beforeAll, beforeEach } from 'vitest';
import { startClassroomService, type FakeClassroomService } from '../../tests/fakes/classroom-service.mjs';
import { createFakeNative } from '../../tests/fakes/fake-native.mjs';
import { FakeIpc, removeIpc } from './fake-ipc';

export function useRelayedService(): { readonly service: FakeClassroomService } {
  const fixture = {} as { service: FakeClassroomService };
  beforeAll(async () => {
    fixture.service = await startClassroomService();
  });
  afterAll(() => fixture.service.close());
  beforeEach(() => {
    fixture.service.reset();
    const native = createFakeNative({ serviceBaseUrl: fixture.service.baseUrl });
    native.state.tokens = { classroom: 'ct' };
    native.installInto(new FakeIpc()).install();
  });
  afterEach(() => removeIpc());
  return fixture;
}
