// Offline configuration packages (".classplugin"): the official manifest of a catalog tool,
// its export as a file and the check of an imported one. A package only names a catalog tool
// and its version; whatever the file holds, the result of a check is the manifest built from
// the catalog, and nothing in a package is ever run.
import type { Mode } from '../../frame/views';
import { catalogEntry, modeRefusal, type CatalogEntry } from './catalog';
import { isPlainObject } from './document';

export const k_package_format = 'quorvel-plugin';
export const k_package_api_version = 1;
export const k_package_extension = '.classplugin';
export const k_package_max_bytes = 32_768;
export const k_package_type = 'application/json';

export const k_msg_package_file = '请选择本软件导出的 .classplugin 配置包，文件不超过 32 KB。';
export const k_msg_package_unreadable = '插件包已损坏，无法读取。';
export const k_msg_package_shape = '插件包格式不正确。';
export const k_msg_tool_unavailable = '这个插件尚未开放安装。';
export const k_msg_package_keys = '插件包包含未支持的内容，请使用本软件导出的插件包。';
export const k_msg_package_incompatible = '插件版本或运行方式不兼容，请使用当前版本的官方插件包。';
export const k_msg_package_permissions = '插件所需权限与官方版本不一致，无法安装。';

export interface PluginManifest {
  readonly format: string;
  readonly id: string;
  readonly version: string;
  readonly apiVersion: number;
  readonly runtime: string;
  readonly permissions: readonly string[];
}

const k_manifest_keys = ['apiVersion', 'format', 'id', 'permissions', 'runtime', 'version'];

function manifestOf(entry: CatalogEntry): PluginManifest {
  return {
    format: k_package_format,
    id: entry.id,
    version: entry.version,
    apiVersion: k_package_api_version,
    runtime: entry.runtime,
    permissions: [...entry.permissions],
  };
}

export function officialManifest(toolId: string): PluginManifest {
  const entry = catalogEntry(toolId);
  if (entry == null || !entry.available) throw new Error(k_msg_tool_unavailable);
  return manifestOf(entry);
}

// Field order and a two-space indent, as the program has always written packages.
export function packageText(manifest: PluginManifest): string {
  const { format, id, version, apiVersion, runtime, permissions } = manifest;
  return JSON.stringify({ format, id, version, apiVersion, runtime, permissions }, null, 2);
}

export function packageFileName(entry: Pick<CatalogEntry, 'name' | 'version'>): string {
  return `${entry.name}-${entry.version}${k_package_extension}`;
}

function sameOrder(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

// Checks in a fixed order, so a file is always refused with the first thing wrong with it.
export function validatePluginPackage(pkg: unknown, mode: Mode): PluginManifest {
  if (!isPlainObject(pkg)) throw new Error(k_msg_package_shape);
  const entry = typeof pkg.id === 'string' ? catalogEntry(pkg.id) : null;
  if (entry == null || !entry.available) throw new Error(k_msg_tool_unavailable);
  const refusal = modeRefusal(entry.id, mode);
  if (refusal != null) throw new Error(refusal);
  if (!sameOrder(Object.keys(pkg).sort(), k_manifest_keys)) throw new Error(k_msg_package_keys);
  const official = manifestOf(entry);
  // Strict equality keeps the JSON types apart: the text "1" is not the number 1.
  const scalars = ['format', 'id', 'version', 'apiVersion', 'runtime'] as const;
  if (scalars.some((name) => pkg[name] !== official[name])) throw new Error(k_msg_package_incompatible);
  const permissions = pkg.permissions;
  if (!Array.isArray(permissions) || !permissions.every((item) => typeof item === 'string')) throw new Error(k_msg_package_permissions);
  if (!sameOrder([...(permissions as string[])].sort(), [...official.permissions].sort())) throw new Error(k_msg_package_permissions);
  return official;
}

export interface PackageFile {
  readonly name: string;
  readonly size: number;
  text(): Promise<string>;
}

// Name and size are judged before a byte is read, so a large or foreign file is never loaded.
export async function readPackageFile(file: PackageFile, mode: Mode): Promise<PluginManifest> {
  if (!file.name.endsWith(k_package_extension) || file.size > k_package_max_bytes) throw new Error(k_msg_package_file);
  const text = await file.text();
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    throw new Error(k_msg_package_unreadable);
  }
  return validatePluginPackage(parsed, mode);
}
