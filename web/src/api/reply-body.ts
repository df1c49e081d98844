// How a reply of the classroom service becomes a body: JSON when it says so, its text as
// {message} otherwise (so a proxy's HTML page still reaches the user as a message), and an empty
// object for nothing. Reading can still fail when the connection drops mid-body; that failure
// is left to the caller, which treats it as a failed send.

export async function readReplyBody(response: Response): Promise<unknown> {
  if (response.status === 204) return {};
  const text = await response.text();
  const type = (response.headers.get('content-type') ?? '').toLowerCase();
  if (type.includes('application/json')) {
    try {
      return JSON.parse(text) as unknown;
    } catch {
      return {};
    }
  }
  return text === '' ? {} : { message: text };
}
