// The view "tools": the tool center, or the host of the open tool.
import type { ViewProps } from '../../app/registry';
import { ToolCenter } from './ToolCenter';
import { ToolHost } from './ToolHost';
import './tools.css';

export function ToolsView({ app }: ViewProps) {
  if (app.plugins == null) return null;
  if (app.activeTool == null) return <ToolCenter key={app.mode} app={app} />;
  return <ToolHost app={app} toolId={app.activeTool} />;
}
