// The classroom computer's courseware space at the bottom of the sidebar.

export interface StorageSummaryProps {
  // null while the native usage is unknown
  readonly usedBytes: number | null;
  readonly limitGb?: number;
  readonly partialBytes?: number;
  readonly quarantineBytes?: number;
}

const k_gb = 1_073_741_824;
const k_mb = 1_048_576;

export function StorageSummary({ usedBytes, limitGb = 20, partialBytes = 0, quarantineBytes = 0 }: StorageSummaryProps) {
  const known = usedBytes != null && Number.isFinite(usedBytes);
  const share = known && limitGb > 0 ? Math.min(100, (usedBytes / (limitGb * k_gb)) * 100) : 0;
  return (
    <section className="storage-summary" aria-label="本地课件空间">
      <div className="storage-summary-head">
        <span>本地课件空间</span>
        <strong>{known ? `${(usedBytes / k_gb).toFixed(2)} GB` : '占用待核验'}</strong>
      </div>
      <div className="storage-bar" role="presentation">
        <span style={{ width: `${share}%` }} />
      </div>
      <span className="storage-limit">上限 {limitGb} GB</span>
      {known ? null : <p className="storage-note">物理占用尚未核验，请重新同步后尝试。</p>}
      {partialBytes > 0 ? (
        <p className="storage-note">
          含断点文件 {(partialBytes / k_mb).toFixed(1)} MB
        </p>
      ) : null}
      {quarantineBytes > 0 ? (
        <p className="storage-note">
          含已隔离异常副本 {(quarantineBytes / k_mb).toFixed(1)} MB
        </p>
      ) : null}
    </section>
  );
}
