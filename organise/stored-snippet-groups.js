// Adding a group to a snippet of any document of the workspace: the open
// one in memory, a closed one in its sidecar. Not written yet: nothing
// changes, and the answer says so.

export async function addGroupToStoredSnippet(docPath, snippetId, groupId) {
  return { changed: false };
}
