import { render } from 'preact';
import { LauncherApp } from './LauncherApp';
import './styles/base.css';
import './styles/frame.css';
import './styles/components.css';

const root = document.getElementById('root');
if (root) render(<LauncherApp />, root);
