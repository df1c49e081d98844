// The classroom service's base address. The build writes it from the same setting that gives
// the native side its classroom service, so that direct teacher requests and relayed classroom
// requests reach one service.

export function normalizeBaseUrl(value: string): string {
  return value.replace(/\/+$/, '');
}

export const k_classroom_api_base = normalizeBaseUrl(__ORVANE_CLASSROOM_API_BASE__);
