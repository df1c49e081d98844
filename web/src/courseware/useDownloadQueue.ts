// The download queue in the root's downloads slot: one queue per runtime, fed with the root's
// current values after every render; its outputs re-render the root when they change.
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import type { ApiClient } from '../api/client';
import type { DownloadsWiring, WiringContext } from '../app/wiring';
import * as bridge from '../native/bridge';
import { listen } from '../native/events';
import { Lifetime } from '../native/lifetime';
import { DownloadQueue, type QueueDeps, type QueueHost, type QueueNative, type QueueService } from './queue';

export const bridgeQueueNative: QueueNative = {
  listCache: () => bridge.listCoursewareCache(),
  readUsage: () => bridge.readCoursewareCacheUsage(),
  prune: (request) => bridge.pruneCoursewareCache(request),
  recover: (publicationId, versionId) => bridge.recoverCoursewareCache(publicationId, versionId),
  download: (request) => bridge.downloadCourseware(request),
  pause: (publicationId) => bridge.pauseCoursewareDownload(publicationId),
  resume: (publicationId) => bridge.resumeCoursewareDownload(publicationId),
  onProgress: (handler) => {
    const owner = new Lifetime();
    listen('courseware-download-progress', handler, owner).catch((error: unknown) => {
      console.error('courseware progress events unavailable', error);
    });
    return () => owner.end();
  },
};

export function queueHost(latest: { readonly current: WiringContext }): QueueHost {
  const context = () => latest.current;
  return {
    mode: () => context().mode,
    setupOpen: () => context().setupStep != null,
    authenticated: () => context().runtime.authenticated,
    identityRevision: () => context().runtime.identityRevision,
    classroom: () => context().classroom,
    files: () => context().files,
    setFiles: (update) => context().setFiles((current) => update(current)),
    online: () => context().online,
    notify: (message) => context().notify(message),
    retention: () => context().runtime.cacheRetentionSnapshot,
  };
}

export function queueService(api: () => ApiClient): QueueService {
  return {
    startAttempt: (publicationId, body, idempotencyKey) => api().startDownloadAttempt(publicationId, body, { idempotencyKey }),
    receipt: (publicationId, body) => api().downloadReceipt(publicationId, body),
  };
}

export function useDownloadQueue(context: WiringContext, deps: Partial<QueueDeps> = {}): DownloadsWiring {
  const latest = useRef(context);
  latest.current = context;
  const depsRef = useRef(deps);
  const queue = useMemo(
    () =>
      new DownloadQueue(queueHost(latest), {
        native: depsRef.current.native ?? bridgeQueueNative,
        service: depsRef.current.service ?? queueService(() => latest.current.runtime.api),
        ...(depsRef.current.newId != null ? { newId: depsRef.current.newId } : {}),
        ...(depsRef.current.now != null ? { now: depsRef.current.now } : {}),
        ...(depsRef.current.networkUp != null ? { networkUp: depsRef.current.networkUp } : {}),
      }),
    [context.runtime],
  );
  useEffect(() => queue.mount(), [queue]);
  useEffect(() => queue.update());
  const snapshot = useSyncExternalStore(queue.subscribe, queue.getSnapshot);
  return useMemo(
    () => ({
      cacheEntries: snapshot.cacheEntries,
      setCacheEntries: (entries) => queue.setCacheEntries(entries),
      cacheUsage: snapshot.cacheUsage,
      hasActiveCacheDownloads: () => queue.hasActiveCacheDownloads(),
      downloadFile: (item, options) => queue.downloadFile(item, options),
      pauseDownload: (item) => queue.pauseDownload(item),
      stopWorkspaceDownloads: () => queue.stopWorkspaceDownloads(),
      reportDownloaded: (item) => queue.reportDownloaded(item),
    }),
    [queue, snapshot],
  );
}
