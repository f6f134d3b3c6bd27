// The native side's agent, skill and pipeline definitions: every command that lists, reads, saves or deletes one.
import { invoke } from '../platform/core.js';

// the workspace's lists, by the name it keeps each under
const LISTS = {
  claudeAgents: 'list_agents',
  pipelines: 'list_pipelines',
  skills: 'list_skills',
  tavrinAgents: 'list_tavrin_agents',
};

/**
 * Reads every list on its own, so one that fails leaves the others: `found` holds the lists read, by name,
 * `failures` the errors of the others.
 */
export async function loadDefinitionLists() {
  const names = Object.keys(LISTS);
  const results = await Promise.allSettled(names.map((name) => invoke(LISTS[name])));
  const found = {};
  const failures = [];
  results.forEach((result, i) => {
    if (result.status === 'fulfilled') found[names[i]] = result.value;
    else failures.push(result.reason);
  });
  return { found, failures };
}

/** The project configuration and the project's own agents of the directory `cwd`. */
export async function loadProjectDefinitions(cwd) {
  const [config, agents] = await Promise.all([
    invoke('get_project_config', { cwd }),
    invoke('list_project_agents', { cwd }),
  ]);
  return { config, agents };
}

export const listPipelines = () => invoke('list_pipelines');
export const saveClaudeAgent = (agent) => invoke('save_agent', { agent });
export const deleteClaudeAgent = (name) => invoke('delete_agent', { name });
export const saveTavrinAgent = (agent) => invoke('save_tavrin_agent', { agent });
export const deleteTavrinAgent = (name) => invoke('delete_tavrin_agent', { name });
/** `args`: { name, description, stages, oldFilePath }; answers the path of the file written. */
export const savePipeline = (args) => invoke('save_pipeline', args);
export const deletePipeline = (filePath) => invoke('delete_pipeline', { filePath });
